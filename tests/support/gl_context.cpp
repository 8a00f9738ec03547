// Test entry for binaries that need a real GL context: opens one hidden window
// with the program's own context settings, makes it current, loads the entry
// points, then runs the tests against it.
#include "initialization.h"
#include "skipped_status.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);

    if (!glfwInit()) {
        std::fprintf(stderr, "test context: glfwInit failed (is DISPLAY set?)\n");
        return 1;
    }
    setWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow *context = glfwCreateWindow(64, 64, "korvale tests", nullptr, nullptr);
    if (context == nullptr) {
        std::fprintf(stderr, "test context: no OpenGL 3.3 core context\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(context);
    glewExperimental = GL_TRUE;
    if (!glewLoadedEntryPoints(glewInit())) {
        std::fprintf(stderr, "test context: glewInit failed\n");
        glfwTerminate();
        return 1;
    }
    glGetError(); // GLEW's probing may leave an error behind on a core context

    const int result = RUN_ALL_TESTS();
    glfwTerminate();
    return statusWithSkips(result);
}
