// The least a GLFW program can spend on a frame in Korvale's window: clear,
// swap, poll and the exit test, nothing drawn and no GL entry points loaded.

#include "window.h"

int main() {
    GLFWwindow *window = openWindow();
    if (window == nullptr) {
        return exitStartFailed;
    }
    do {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glfwSwapBuffers(window);
        glfwPollEvents();
    } while (!shouldExit(window));
    glfwTerminate();
    return 0;
}
