// The viewport rule, fitViewport, against sizes worked out by hand: the first
// framebuffer size in the window's own units (here 800 x 450, the window as it
// opened), in framebuffer pixels at the current scale, rounded to the nearest
// pixel; nothing at all for a window or framebuffer without area.
#include <gtest/gtest.h>

#include "viewport.h"

#include <ostream>

static bool operator==(Size a, Size b) {
    return a.width == b.width && a.height == b.height;
}

static std::ostream &operator<<(std::ostream &out, Size size) {
    return out << size.width << " x " << size.height;
}

struct ViewportCase {
    const char *name;
    Size window;
    Size framebuffer;
    Size viewport;
};

static const Size firstWindow = {800, 450};
static const Size none = {0, 0};

TEST(FitViewport, FollowsTheScaleAndNotTheWindowSize) {
    const ViewportCase cases[] = {
        {"scale 1, as it opened", {800, 450}, {800, 450}, {800, 450}},
        {"scale 1, resized larger", {1000, 600}, {1000, 600}, {800, 450}},
        {"scale 1, resized smaller", {500, 300}, {500, 300}, {800, 450}},
        {"scale 1, tiled to another shape", {1270, 770}, {1270, 770}, {800, 450}},
        // 800 * 1600 / 800 and 450 * 900 / 450.
        {"scale 2", {800, 450}, {1600, 900}, {1600, 900}},
        // 800 * 2540 / 1270 = 1600 and 450 * 1540 / 770 = 900.
        {"scale 2, tiled", {1270, 770}, {2540, 1540}, {1600, 900}},
        {"scale 2, resized smaller", {400, 200}, {800, 400}, {1600, 900}},
        // 450 * 1.25 = 562.5: GLFW 3.4 makes the framebuffer 562 high (it
        // truncates), GLFW 3.5 563 (it rounds half away from zero, as the
        // fractional-scale protocol asks); the viewport is the framebuffer
        // either way.
        {"scale 1.25, truncated by GLFW 3.4", {800, 450}, {1000, 562}, {1000, 562}},
        {"scale 1.25, rounded by GLFW 3.5", {800, 450}, {1000, 563}, {1000, 563}},
        // 800 * 1280 / 1024 = 1000 and 450 * 800 / 640 = 562.5, rounded up.
        {"scale 1.25, tiled", {1024, 640}, {1280, 800}, {1000, 563}},
        {"scale 1.5", {800, 450}, {1200, 675}, {1200, 675}},
        // 800 * 1500 / 1000 = 1200 and 450 * 900 / 600 = 675.
        {"scale 1.5, tiled", {1000, 600}, {1500, 900}, {1200, 675}},
        {"back to scale 1", {800, 450}, {800, 450}, {800, 450}},
        // 800 * 4 / 3 = 1066.67 and 450 * 4 / 3 = 600; 800 * 2 / 3 = 533.33.
        {"rounded up", {3, 3}, {4, 4}, {1067, 600}},
        {"rounded down", {3, 3}, {2, 2}, {533, 300}},
        {"window without area", {0, 0}, {800, 450}, none},
        {"window without width", {0, 450}, {800, 450}, none},
        {"framebuffer without area", {800, 450}, {0, 0}, none},
        {"framebuffer without height", {800, 450}, {800, 0}, none},
        {"both without area", {0, 0}, {0, 0}, none},
        // 800 * 1 / 4000 = 0.2: rounds to an empty viewport, which is never set.
        {"result without area", {4000, 4000}, {1, 1}, none},
    };
    for (const ViewportCase &c : cases) {
        EXPECT_EQ(fitViewport(firstWindow, c.window, c.framebuffer), c.viewport) << c.name;
    }
}

TEST(FitViewport, IsTheFirstFramebufferSizeAtTheFirstScale) {
    // A context first made current at scale 2 (1600 x 900 framebuffer for an
    // 800 x 450 window) keeps its first viewport at scale 2, whatever the size.
    EXPECT_EQ(fitViewport(firstWindow, {1200, 700}, {2400, 1400}), (Size{1600, 900}));
    // Sizes far beyond any screen neither overflow nor lose the rounding.
    EXPECT_EQ(fitViewport({65535, 65535}, {65535, 65535}, {131070, 131070}),
              (Size{131070, 131070}));
}
