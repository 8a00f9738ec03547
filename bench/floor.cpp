// The least a GLFW program can spend on a frame in Korvale's window: clear,
// swap, poll and the exit test, nothing drawn and no GL entry points loaded.
// The window and context come from Korvale's own hints and constants and the
// exit test is Korvale's own shouldTerminate; the few GLFW calls that open the
// window are this program's, since Korvale's start-up also loads the GL entry
// points, which the floor leaves out.

#include "initialization.h"
#include "main.h"

int main() {
    if (!glfwInit()) {
        return exitStartFailed;
    }
    setWindowHints();
    GLFWwindow *floorWindow =
        glfwCreateWindow(windowWidth, windowHeight, windowTitle, nullptr, nullptr);
    if (floorWindow == nullptr) {
        glfwTerminate();
        return exitStartFailed;
    }
    glfwMakeContextCurrent(floorWindow);
    glfwSetInputMode(floorWindow, GLFW_STICKY_KEYS, GLFW_TRUE);
    do {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glfwSwapBuffers(floorWindow);
        glfwPollEvents();
    } while (!shouldTerminate(floorWindow));
    glfwTerminate();
    return 0;
}
