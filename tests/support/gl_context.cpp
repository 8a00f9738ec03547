// Test entry for binaries that need a real GL context: opens one hidden window
// with the program's own context settings, makes it current, loads the entry
// points, checks that the driver asked for made it, then runs the tests
// against it.
#include "initialization.h"
#include "skipped_status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// NOTE: Mesa falls back to llvmpipe without a word when it cannot load the
// driver asked for, so the context's renderer string is checked: it begins
// with the name of the driver that made it. The tests run on the driver that
// KORVALE_DRIVER names, llvmpipe when it is unset (scripts/test sets it).
static bool madeByDriverAskedFor() {
    const char *asked = std::getenv("KORVALE_DRIVER");
    if (asked == nullptr || *asked == '\0') {
        asked = "llvmpipe";
    }
    const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    if (renderer != nullptr && std::strncmp(renderer, asked, std::strlen(asked)) == 0) {
        return true;
    }
    std::fprintf(stderr, "test context: made by %s, not by %s, the driver asked for\n",
                 renderer != nullptr ? renderer : "an unnamed renderer", asked);
    return false;
}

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
    if (!madeByDriverAskedFor()) {
        glfwTerminate();
        return 1;
    }

    const int result = RUN_ALL_TESTS();
    glfwTerminate();
    return statusWithSkips(result);
}
