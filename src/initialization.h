#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>

// Opens the 800 x 450 window with a current OpenGL 3.3 core context and loads
// the GL entry points. A failure is reported on standard error; the window
// system is then left terminated (or never started) and no context is current.
void initializeWindowSystem(GLFWwindow **window);

// Creates the vertex buffer, leaves it bound to GL_ARRAY_BUFFER and fills it
// with the first 1000 floats of data.
void initializeVertexBuffer(GLuint *vertexBuffer, const float *data);
