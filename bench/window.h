#pragma once

// Korvale's window and context, and its exit test, for the programs it is
// measured against.

#include "initialization.h"

// Korvale's own window and context, made current.
inline GLFWwindow *openWindow() {
    if (!glfwInit()) {
        return nullptr;
    }
    setWindowHints();
    GLFWwindow *window = glfwCreateWindow(windowWidth, windowHeight, windowTitle, nullptr, nullptr);
    if (window == nullptr) {
        glfwTerminate();
        return nullptr;
    }
    glfwMakeContextCurrent(window);
    glfwSetInputMode(window, GLFW_STICKY_KEYS, GLFW_TRUE);
    return window;
}

// Q, then Escape, then the close flag, as Korvale tests them after each poll.
inline bool shouldExit(GLFWwindow *window) {
    return glfwGetKey(window, GLFW_KEY_Q) == GLFW_PRESS ||
           glfwGetKey(window, GLFW_KEY_ESCAPE) == GLFW_PRESS || glfwWindowShouldClose(window);
}
