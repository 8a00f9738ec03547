#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>

// The program's window. Its benchmarks open the same one; the GL tests open a
// hidden 64 x 64 one with the same context hints.
inline constexpr int windowWidth = 800;
inline constexpr int windowHeight = 450;
inline constexpr const char *windowTitle = "Korvale";
// The projection's aspect ratio: the window's as it opens, whatever size it
// later takes.
inline constexpr float windowAspectRatio =
    static_cast<float>(windowWidth) / static_cast<float>(windowHeight);

// Exit status of a run whose window system, window, context or GL entry points
// could not be had.
inline constexpr int exitStartFailed = 4;

// Asks GLFW for the program's kind of context: 4x multisampling, OpenGL 3.3
// core profile, forward-compatible. Called after glfwInit, before the window
// is created.
void setWindowHints();

// Opens the program's window with a current OpenGL 3.3 core context and loads
// the GL entry points; the slot holds the window as soon as it is created. A
// failure is reported on standard error; the window system is then left
// terminated (or never started) and no context is current.
void initializeWindowSystem(GLFWwindow **windowSlot);

// True when a status that glewInit returned means the GL entry points are
// loaded. NOTE: GLEW as Debian builds it loads them through GLX and then looks
// for a GLX display; on a Wayland (EGL) context there is none, and it returns
// GLEW_ERROR_NO_GLX_DISPLAY with every GL entry point already loaded. Only GLX's
// own entry points are missing, and nothing here uses them.
bool glewLoadedEntryPoints(GLenum status);

// The vertex data's length in floats: what the program keeps and the vertex
// buffer holds, of which each frame draws the first 60 vertices.
inline constexpr int vertexDataLength = 1000;

// Creates the vertex buffer, leaves it bound to GL_ARRAY_BUFFER and fills it
// with the first vertexDataLength floats of data.
void initializeVertexBuffer(GLuint *vertexBuffer, const float *data);
