#include "initialization.h"

#include "display_connection.h"

#include <cstdint>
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

// first · framebuffer / current, rounded half up, in 64 bits: no product of
// two sizes overflows, and the quotient is exact before the rounding.
static int scaleLength(int first, int current, int framebuffer) {
    const int64_t twice = 2 * static_cast<int64_t>(first) * framebuffer;
    return static_cast<int>((twice + current) / (2 * static_cast<int64_t>(current)));
}

Size fitViewport(Size firstWindow, Size currentWindow, Size currentFramebuffer) {
    if (currentWindow.width <= 0 || currentWindow.height <= 0 || currentFramebuffer.width <= 0 ||
        currentFramebuffer.height <= 0) {
        return {0, 0};
    }
    const Size fitted = {
        scaleLength(firstWindow.width, currentWindow.width, currentFramebuffer.width),
        scaleLength(firstWindow.height, currentWindow.height, currentFramebuffer.height)};
    if (fitted.width <= 0 || fitted.height <= 0) {
        return {0, 0};
    }
    return fitted;
}

// The sizes followWindowScale noted, the latest GLFW told, and the viewport in
// effect.
static Size firstWindowSize = {0, 0};
static Size windowSize = {0, 0};
static Size framebufferSize = {0, 0};
static Size viewportInEffect = {0, 0};
static bool sizeChanged = false;

// NOTE: GLFW tells a new window size and a new framebuffer size in two
// callbacks, in an order of its platform's (X11: the framebuffer first), so a
// callback alone may see one size new and the other old, and asking for the
// other size would ask the X server for a newer one than the event told. So
// the callbacks only note the sizes, and updateViewport uses the pair once
// the poll that told them is over.
static void noteWindowSize(GLFWwindow *, int width, int height) {
    windowSize = {width, height};
    sizeChanged = true;
}

static void noteFramebufferSize(GLFWwindow *, int width, int height) {
    framebufferSize = {width, height};
    sizeChanged = true;
}

Size followWindowScale(GLFWwindow *programWindow) {
    glfwGetWindowSize(programWindow, &firstWindowSize.width, &firstWindowSize.height);
    glfwGetFramebufferSize(programWindow, &framebufferSize.width, &framebufferSize.height);
    windowSize = firstWindowSize;
    viewportInEffect = framebufferSize;
    sizeChanged = false;
    glfwSetFramebufferSizeCallback(programWindow, noteFramebufferSize);
    glfwSetWindowSizeCallback(programWindow, noteWindowSize);
    return framebufferSize;
}

void updateViewport() {
    if (!sizeChanged) {
        return;
    }
    sizeChanged = false;
    const Size fitted = fitViewport(firstWindowSize, windowSize, framebufferSize);
    if (fitted.width == 0 ||
        (fitted.width == viewportInEffect.width && fitted.height == viewportInEffect.height)) {
        return;
    }
    glViewport(0, 0, fitted.width, fitted.height);
    viewportInEffect = fitted;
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
