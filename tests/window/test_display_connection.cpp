// The display watch on a Wayland connection of the test's own: libwayland-
// client's wl_display on one end of a socket pair, handed to the watch as
// GLFW's display (this binary exports glfwGetPlatform and glfwGetWaylandDisplay,
// which attachDisplayConnection finds ahead of any GLFW's). Closing the other
// end is the compositor going away. Each run that may end the process runs in
// a child.
#include <gtest/gtest.h>

#include "child_process.h"
#include "exit_statuses.h"
#include "display_connection.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// What attachDisplayConnection asks GLFW for.
static struct wl_display *testDisplay = nullptr;
extern "C" int glfwGetPlatform() {
    return 0x00060003; // GLFW_PLATFORM_WAYLAND
}
extern "C" struct wl_display *glfwGetWaylandDisplay() {
    return testDisplay;
}

TEST(NameWaylandDisplay, NamesTheDisplayAsLibwaylandPicksIt) {
    char buffer[64];
    EXPECT_STREQ(nameWaylandDisplay("5", nullptr, buffer, sizeof buffer), "WAYLAND_SOCKET=5");
    // libwayland-client takes the socket and never looks at WAYLAND_DISPLAY.
    EXPECT_STREQ(nameWaylandDisplay("5", "wayland-1", buffer, sizeof buffer), "WAYLAND_SOCKET=5");
    EXPECT_STREQ(nameWaylandDisplay(nullptr, "wayland-1", buffer, sizeof buffer), "wayland-1");
    EXPECT_STREQ(nameWaylandDisplay(nullptr, nullptr, buffer, sizeof buffer), "wayland-0");
    char small[18];
    EXPECT_STREQ(nameWaylandDisplay("1234567", nullptr, small, sizeof small), "WAYLAND_SOCKET=12");
}

class LostWaylandConnection : public testing::Test {
  protected:
    void SetUp() override {
        void *client = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_GLOBAL);
        if (client == nullptr) {
            GTEST_SKIP() << "no libwayland-client.so.0: " << dlerror();
        }
        connectToFd = reinterpret_cast<ConnectToFd>(dlsym(client, "wl_display_connect_to_fd"));
        ASSERT_NE(connectToFd, nullptr);
    }

    // Runs body in a child after the watch attached to a connection whose
    // compositor's end is open (peer) or already closed. Standard error goes
    // where standard output goes, as with 2>&1, so that the order shows.
    ChildOutcome runAttached(bool compositorGone, const std::function<void()> &body,
                             const char *waylandSocket = nullptr) {
        return runInChild([&] {
            dup2(STDOUT_FILENO, STDERR_FILENO);
            setenv("WAYLAND_DISPLAY", "korvale-test", 1);
            if (waylandSocket != nullptr) {
                setenv("WAYLAND_SOCKET", waylandSocket, 1);
            }
            watchDisplayConnection();
            unsetenv("WAYLAND_SOCKET"); // as libwayland-client does once connected
            int ends[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
                _exit(90);
            }
            testDisplay = connectToFd(ends[0]);
            if (testDisplay == nullptr) {
                _exit(91);
            }
            if (compositorGone) {
                close(ends[1]);
            }
            attachDisplayConnection();
            body();
        });
    }

    using ConnectToFd = struct wl_display *(*)(int);
    ConnectToFd connectToFd = nullptr;
};

TEST_F(LostWaylandConnection, EndsTheRunAfterWhatItHadPrinted) {
    const ChildOutcome outcome = runAttached(true, [] {
        // Standard output is a pipe here, fully buffered as in a run with 2>&1.
        fputs("Window: 800\n", stdout);
        checkDisplayConnection();
        fputs("not reached\n", stdout);
    });
    EXPECT_EQ(outcome.status, expectedDisplayLost);
    EXPECT_EQ(outcome.out, "Window: 800\nLost the connection to the display [korvale-test].\n");
}

TEST_F(LostWaylandConnection, NamesAHandedOverSocketByItsVariable) {
    const ChildOutcome outcome = runAttached(
        true, [] { checkDisplayConnection(); }, "7");
    EXPECT_EQ(outcome.status, expectedDisplayLost);
    EXPECT_EQ(outcome.out, "Lost the connection to the display [WAYLAND_SOCKET=7].\n");
}

TEST_F(LostWaylandConnection, IsNotLookedAtOnceForgotten) {
    const ChildOutcome outcome = runAttached(true, [] {
        forgetDisplayConnection();
        checkDisplayConnection();
        fputs("still running\n", stdout);
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "still running\n");
}

TEST_F(LostWaylandConnection, LiveConnectionKeepsTheRunGoing) {
    const ChildOutcome outcome = runAttached(false, [] {
        checkDisplayConnection();
        fputs("still running\n", stdout);
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "still running\n");
}

TEST(DisplayConnection, CheckDoesNothingBeforeAttaching) {
    const ChildOutcome outcome = runInChild([] {
        watchDisplayConnection();
        checkDisplayConnection();
        fputs("still running\n", stdout);
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "still running\n");
}
