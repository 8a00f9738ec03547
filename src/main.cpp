#include "main.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "display_connection.h"
#include "initialization.h"
#include "shaders.h"
#include "vectormath.h"
#include "viewport.h"

static const GLsizei drawnVertexCount = 60;

GLFWwindow *window = nullptr;
static float vertexBufferData[vertexDataLength];

// Gives the program this frame's camera, model and light.
// NOTE: nothing is cached between frames on purpose: the matrices are rebuilt
// and every uniform is looked up by name again, six look-ups a frame.
static void updateScene(GLuint shaderProgram, const Vec3 &cameraPosition) {
    const Mat4 view = mat4LookAt(cameraPosition, cameraCentre, cameraUp);
    const Mat4 model = mat4Identity();
    glUseProgram(shaderProgram);
    shaderSet3f(shaderProgram, "objectColor", objectColour.x, objectColour.y, objectColour.z);
    shaderSet3f(shaderProgram, "lightColor", lightColour.x, lightColour.y, lightColour.z);
    shaderSet3f(shaderProgram, "lightPos", lightPosition.x, lightPosition.y, lightPosition.z);
    shaderSetVec3(shaderProgram, "viewPos", &cameraPosition);
    shaderSetMat4(shaderProgram, "view", &view);
    shaderSetMat4(shaderProgram, "model", &model);
}

// A failed start leaves no context current: the slot is null, or it holds a
// window that glfwTerminate has already destroyed.
static bool windowSystemStarted() {
    return window != nullptr && glfwGetCurrentContext() == window;
}

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that the
// next file opened (the display's socket) cannot take a standard stream's number
// and receive what the program prints or reads. False when one stays closed.
// NOTE: each is opened in its own direction, 0 for reading and 1 and 2 for
// writing, so that the program reads an end of file and its lines are thrown
// away, as with `</dev/null` and `>/dev/null`; open takes the lowest free
// number, which is the closed one once those below it are open.
static bool openClosedStandardStreams() {
    const int directions[] = {O_RDONLY, O_WRONLY, O_WRONLY};
    for (int stream = 0; stream < 3; stream++) {
        if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        const int opened = open("/dev/null", directions[stream]);
        if (opened != stream) {
            if (opened != -1) {
                close(opened);
            }
            return false;
        }
    }
    return true;
}

int main(int, char **) {
    // NOTE: a stream that stays closed would leave its number to the display's
    // connection, and the program would print into it: the run ends before
    // anything else opens a file. Standard error says why when it is open.
    if (!openClosedStandardStreams()) {
        if (fcntl(STDERR_FILENO, F_GETFD) != -1) {
            fputs("Failed to open [/dev/null] for a closed standard stream.\n", stderr);
        }
        return exitStandardStreamClosed;
    }
    initializeWindowSystem(&window);
    if (!windowSystemStarted()) {
        return exitStartFailed;
    }

    GLuint vertexArray;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glEnable(GL_DEPTH_TEST);

    const GLuint shaderProgram = loadShaders("src/shader.vert", "src/shader.frag");
    const Mat4 projection = mat4Perspective(fieldOfView, windowAspectRatio, nearPlane, farPlane);
    glUseProgram(shaderProgram);
    shaderSetMat4(shaderProgram, "projection", &projection);
    const Vec3 cameraPosition = cameraEye;

    GLuint vertexBuffer;
    initializeVertexBuffer(&vertexBuffer, vertexBufferData);

    do {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

        updateScene(shaderProgram, cameraPosition);
        updateWindow(window, vertexBuffer);
    } while (!shouldTerminate(window));

    terminateProgram(&vertexBuffer, &vertexArray, shaderProgram);
    return exitEndedByUser;
}

void updateWindow(GLFWwindow *programWindow, GLuint vertexBuffer) {
    glEnableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDrawArrays(GL_TRIANGLES, 0, drawnVertexCount);
    glDisableVertexAttribArray(0);
    // NOTE: GLFW 3.5 waits for the compositor's frame inside the swap itself
    // (at most 20 ms, EGL's swap interval off), and that wait spins for ever on
    // a connection that failed after the event poll (or the driver) had read
    // the frame's event without handing it on. Mesa's wait, with GLFW 3.3 and
    // 3.4, stops at a failed connection. So a lost compositor is caught first.
    checkDisplayConnection();
    glfwSwapBuffers(programWindow);
    // NOTE: GLFW's Wayland event poll (3.3, 3.4 and 3.5 alike) spins for ever
    // on a connection that failed while the swap read from it, so a lost
    // compositor is caught first here too.
    checkDisplayConnection();
    glfwPollEvents();
    updateViewport();
}

bool shouldTerminate(GLFWwindow *programWindow) {
    if (glfwGetKey(programWindow, GLFW_KEY_Q) == GLFW_PRESS) {
        return true;
    }
    if (glfwGetKey(programWindow, GLFW_KEY_ESCAPE) == GLFW_PRESS) {
        return true;
    }
    return glfwWindowShouldClose(programWindow) != 0;
}

void terminateProgram(GLuint *vertexBuffer, GLuint *vertexArray, GLuint shaderProgram) {
    glDeleteBuffers(1, vertexBuffer);
    glDeleteProgram(shaderProgram);
    glDeleteVertexArrays(1, vertexArray);
    // NOTE: a close flag may be GLFW's word for a broken Wayland connection;
    // the run ends as a lost display then, not as a clean close.
    checkDisplayConnection();
    forgetDisplayConnection();
    glfwTerminate();
}
