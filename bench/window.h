#pragma once

// Korvale's window and context, and its exit test, for the programs it is
// measured against. Include GL/glew.h first when the program uses GLEW.

#include <GLFW/glfw3.h>

// Exit status when there is no window system, window or context.
static const int exitStartFailed = 4;

// The hints, size and title of Korvale's own window, its context made current.
inline GLFWwindow *openWindow() {
    if (!glfwInit()) {
        return nullptr;
    }
    glfwWindowHint(GLFW_SAMPLES, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow *window = glfwCreateWindow(800, 450, "Korvale", nullptr, nullptr);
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
