// updateViewport in a real context, driven through the size callbacks that
// followWindowScale gives GLFW: the viewport follows the scale, is set only
// when it changes, and a frame that told no new size does no work.
#include <gtest/gtest.h>

#include "viewport.h"

#include <array>

static std::array<GLint, 4> viewport() {
    std::array<GLint, 4> box = {};
    glGetIntegerv(GL_VIEWPORT, box.data());
    return box;
}

class ViewportUpdates : public testing::Test {
  protected:
    void SetUp() override {
        testWindow = glfwGetCurrentContext();
        ASSERT_NE(testWindow, nullptr);
        // The test window opens 64 x 64 at scale 1 under Xvfb.
        const Size first = followWindowScale(testWindow);
        ASSERT_EQ(first.width, 64);
        ASSERT_EQ(first.height, 64);
        glViewport(0, 0, 64, 64);
        // The callbacks themselves, handed back by GLFW, tell the sizes as a
        // poll would.
        framebufferSizeTold = glfwSetFramebufferSizeCallback(testWindow, nullptr);
        windowSizeTold = glfwSetWindowSizeCallback(testWindow, nullptr);
        ASSERT_NE(framebufferSizeTold, nullptr);
        ASSERT_NE(windowSizeTold, nullptr);
    }

    void tell(int windowWidth, int windowHeight, int framebufferWidth, int framebufferHeight) {
        framebufferSizeTold(testWindow, framebufferWidth, framebufferHeight);
        windowSizeTold(testWindow, windowWidth, windowHeight);
    }

    GLFWwindow *testWindow = nullptr;
    GLFWframebuffersizefun framebufferSizeTold = nullptr;
    GLFWwindowsizefun windowSizeTold = nullptr;
};

TEST_F(ViewportUpdates, FollowTheScale) {
    tell(64, 64, 128, 128); // scale 2
    updateViewport();
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 128, 128}));
    tell(100, 50, 150, 75); // scale 1.5, another shape
    updateViewport();
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 96, 96}));
    tell(64, 64, 64, 64); // scale 1 again
    updateViewport();
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 64, 64}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ViewportUpdates, SetNothingAtScaleOneOrWithoutNews) {
    // A viewport of the test's own stands for "not set again": updateViewport
    // leaves it as long as the rule's viewport is the one it set last.
    glViewport(0, 0, 10, 10);
    updateViewport();         // no size told since start-up
    tell(200, 100, 200, 100); // resized at scale 1
    updateViewport();
    tell(0, 0, 0, 0); // without area
    updateViewport();
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 10, 10}));
}

TEST_F(ViewportUpdates, WaitForBothSizesOfAPoll) {
    // The framebuffer told before the window, as X11 tells a resize: nothing is
    // set until updateViewport, after the poll, sees the pair.
    glViewport(0, 0, 10, 10);
    framebufferSizeTold(testWindow, 200, 100);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 10, 10}));
    windowSizeTold(testWindow, 200, 100);
    updateViewport();
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 10, 10}));
}
