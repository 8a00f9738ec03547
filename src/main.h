#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>

// The program's one window, filled by initializeWindowSystem.
extern GLFWwindow *window;

// Draws the first 60 vertices of the buffer through attribute 0, swaps and
// polls, then fits the viewport to a new window scale.
void updateWindow(GLFWwindow *programWindow, GLuint vertexBuffer);

// True after Q or Escape was pressed or the window was asked to close.
bool shouldTerminate(GLFWwindow *programWindow);

// Deletes the GPU objects while the context is current, then ends the window system.
void terminateProgram(GLuint *vertexBuffer, GLuint *vertexArray, GLuint shaderProgram);
