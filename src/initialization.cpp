#include "initialization.h"

#include "display_connection.h"
#include "viewport.h"

#include <cstdio>

bool glewLoadedEntryPoints(GLenum status) {
    return status == GLEW_OK || status == GLEW_ERROR_NO_GLX_DISPLAY;
}

void setWindowHints() {
    glfwWindowHint(GLFW_SAMPLES, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
}

void initializeWindowSystem(GLFWwindow **windowSlot) {
    watchDisplayConnection();

    // On before GLFW starts and again right before glewInit, the call that reads
    // it: the flag is on whatever runs in between.
    glewExperimental = GL_TRUE;
    if (!glfwInit()) {
        fputs("Failed to initialize GLFW :(\n", stderr);
        return;
    }
    attachDisplayConnection();

    setWindowHints();

    *windowSlot = glfwCreateWindow(windowWidth, windowHeight, windowTitle, nullptr, nullptr);
    if (*windowSlot == nullptr) {
        checkDisplayConnection();
        fputs("Failed to create window. If you are using an Intel GPU, please note that they are "
              "not compatible with OpenGL 3.3\n",
              stderr);
        forgetDisplayConnection();
        glfwTerminate();
        return;
    }
    glfwMakeContextCurrent(*windowSlot);

    // The setting glewInit reads: look up every entry point, listed as an extension or not.
    glewExperimental = GL_TRUE;
    if (!glewLoadedEntryPoints(glewInit())) {
        checkDisplayConnection();
        fputs("Failed to initialize GLEW\n", stderr);
        // NOTE: waits for one key so that a user who started the program from a
        // desktop can read the message; the end of input ends the wait at once.
        getchar();
        checkDisplayConnection();
        forgetDisplayConnection();
        glfwTerminate();
        return;
    }

    glfwSetInputMode(*windowSlot, GLFW_STICKY_KEYS, GLFW_TRUE);
    // NOTE: alpha 1, not 0: a compositor that blends a window by its
    // buffer's alpha would show the desktop through every pixel no face covers.
    // The fragment shader writes alpha 1, so the whole buffer is opaque.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);

    // The framebuffer width when the context was first made current: the width
    // of the picture in the window's own units (see fitViewport).
    const Size framebuffer = followWindowScale(*windowSlot);
    printf("Window: %d\n", framebuffer.width);
}

void initializeVertexBuffer(GLuint *vertexBuffer, const float *data) {
    glGenBuffers(1, vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, *vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, vertexDataLength * sizeof(float), data, GL_STATIC_DRAW);
}
