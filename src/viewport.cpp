#include "viewport.h"

#include <cstdint>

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
