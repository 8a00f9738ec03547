#include "main.h"

#include "initialization.h"

#include <cstdlib>

// Exit status of a run whose window, context or GL entry points could not be had.
static const int exitStartFailed = 4;

static const GLsizei drawnVertexCount = 60;

GLFWwindow *window = nullptr;
static float vertexBufferData[1000];

// A failed start leaves no context current: the slot is null, or it holds a
// window that glfwTerminate has already destroyed.
static bool windowSystemStarted() {
    return window != nullptr && glfwGetCurrentContext() == window;
}

int main(int, char **) {
    initializeWindowSystem(&window);
    if (!windowSystemStarted()) {
        return exitStartFailed;
    }

    GLuint vertexArray;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glEnable(GL_DEPTH_TEST);

    GLuint shaderProgram = 0;

    GLuint vertexBuffer;
    initializeVertexBuffer(&vertexBuffer, vertexBufferData);

    do {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        updateWindow(window, vertexBuffer);
    } while (!shouldTerminate(window));

    terminateProgram(&vertexBuffer, &vertexArray, shaderProgram);
    return 0;
}

void updateWindow(GLFWwindow *window, GLuint vertexBuffer) {
    glEnableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDrawArrays(GL_TRIANGLES, 0, drawnVertexCount);
    glDisableVertexAttribArray(0);
    glfwSwapBuffers(window);
    glfwPollEvents();
}

bool shouldTerminate(GLFWwindow *window) {
    if (glfwGetKey(window, GLFW_KEY_Q) == GLFW_PRESS) {
        return true;
    }
    if (glfwGetKey(window, GLFW_KEY_ESCAPE) == GLFW_PRESS) {
        return true;
    }
    return glfwWindowShouldClose(window) != 0;
}

void terminateProgram(GLuint *vertexBuffer, GLuint *vertexArray, GLuint shaderProgram) {
    glDeleteBuffers(1, vertexBuffer);
    glDeleteProgram(shaderProgram);
    glDeleteVertexArrays(1, vertexArray);
    glfwTerminate();
}
