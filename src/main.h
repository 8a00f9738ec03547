#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include "vectormath.h"

// The scene: the projection's field of view (radians) and planes,
// the camera, the object's colour and the light. bench/reference.cpp draws the
// same picture from these very constants.
inline constexpr float fieldOfView = 1.4f;
inline constexpr float nearPlane = 0.1f;
inline constexpr float farPlane = 100.0f;
inline constexpr Vec3 cameraEye = {0.0f, 0.0f, 5.0f};
inline constexpr Vec3 cameraCentre = {0.0f, 0.0f, 0.0f};
inline constexpr Vec3 cameraUp = {0.0f, 1.0f, 0.0f};
inline constexpr Vec3 objectColour = {1.0f, 0.5f, 0.31f};
inline constexpr Vec3 lightColour = {1.0f, 1.0f, 1.0f};
inline constexpr Vec3 lightPosition = {1.0f, 1.0f, 1.0f};

// Exit status of a run ended through Q, Escape or the close button.
inline constexpr int exitEndedByUser = 0;

// Exit status of a run started with a standard stream closed that could not
// be opened onto /dev/null.
inline constexpr int exitStandardStreamClosed = 6;

// The program's one window, filled by initializeWindowSystem.
extern GLFWwindow *window;

// Draws the first 60 vertices of the buffer through attribute 0, swaps and
// polls, then fits the viewport to a new window scale.
void updateWindow(GLFWwindow *programWindow, GLuint vertexBuffer);

// True after Q or Escape was pressed or the window was asked to close.
bool shouldTerminate(GLFWwindow *programWindow);

// Deletes the GPU objects while the context is current, then ends the window system.
void terminateProgram(GLuint *vertexBuffer, GLuint *vertexArray, GLuint shaderProgram);
