#include "display_connection.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

// Ends the run on a lost display connection, X11 or Wayland, with one line
// naming the display. Standard output is flushed first, since _exit does not,
// and before the line, so that with both streams on one file (2>&1) the line
// comes after everything the run had printed.
[[noreturn]] static void endRunWithLostDisplay(const char *name) {
    fflush(stdout);
    fprintf(stderr, "Lost the connection to the display [%s].\n", name);
    _exit(exitDisplayLost);
}

// Xlib calls this when the connection to the display breaks (the X server ended
// or the socket failed); the process ends here, whatever it was doing.
// NOTE: ends with _exit, not exit: exit handlers and static destructors (GLFW's,
// the GL driver's) would make requests on the dead connection, and Xlib ends
// the process with status 1 if this returns.
[[noreturn]] static int reportLostDisplay(Display *display) {
    endRunWithLostDisplay(DisplayString(display));
}

// True when the connection to the X server has failed: its socket hung up, or
// xcb, under Xlib, marked it broken after a failed read or write. Asks the
// server nothing.
static bool xConnectionBroken(Display *display) {
    struct pollfd connection = {ConnectionNumber(display), 0, 0};
    if (poll(&connection, 1, 0) > 0 && (connection.revents & (POLLHUP | POLLERR)) != 0) {
        return true;
    }
    // Looked up at run time: libX11-xcb is loaded by the GL driver, not by the
    // program, and without it the socket's state is what tells.
    using GetConnection = void *(*)(Display *);
    using HasError = int (*)(void *);
    const auto getConnection =
        reinterpret_cast<GetConnection>(dlsym(RTLD_DEFAULT, "XGetXCBConnection"));
    const auto hasError =
        reinterpret_cast<HasError>(dlsym(RTLD_DEFAULT, "xcb_connection_has_error"));
    return getConnection != nullptr && hasError != nullptr && hasError(getConnection(display)) != 0;
}

// Set once the program lets go of the display connection, right before
// glfwTerminate.
static bool tearingDown = false;

// True when a write on the connection fails: the server's end may have stopped
// reading (a proxy's, a reset network connection) with nothing on the socket
// that poll could see. A request that asks for no reply, sent now, meets the
// failure: Xlib then calls reportLostDisplay, or xcb marks the connection broken.
static bool xConnectionRefusesWrites(Display *display) {
    XNoOp(display);
    XFlush(display);
    return xConnectionBroken(display);
}

// Xlib calls this for an X error that the code that made the request did not
// ask to handle itself. Xlib's own handler prints the error and ends the
// process with status 1, the status of a shader file that could not be opened.
// NOTE: a GL driver may meet a lost display first as an error of its own
// making: zink's buffer swap, after the X server ended, reports
// GLXBadCurrentWindow before Xlib reads the end of the connection, or before
// the program's own connection has written anything since. So a broken
// connection is reported as lost whichever handler hears of it first.
// NOTE: once the window system is being terminated, an error ends nothing: the
// tear-down destroys the window, and a request queued for it meanwhile fails
// (zink on lavapipe presents its last frame with PutImage, which can reach the
// server after the window has gone). Xlib then goes on as if nothing happened.
// The tear-down sends no probe: the error may come from XCloseDisplay itself.
static int reportXError(Display *display, XErrorEvent *error) {
    if (xConnectionBroken(display) || (!tearingDown && xConnectionRefusesWrites(display))) {
        endRunWithLostDisplay(DisplayString(display));
    }
    if (tearingDown) {
        return 0;
    }
    // The error's name from Xlib's local database, or from the extension that
    // registered it: no request is made.
    char name[128];
    XGetErrorText(display, error->error_code, name, sizeof name);
    fflush(stdout);
    fprintf(stderr, "X error on the display [%s]: %s in request %d.%d.\n", DisplayString(display),
            name, error->request_code, error->minor_code);
    _exit(exitXError);
}

// True when standard output or standard error is a pipe or socket whose reader
// has gone.
static bool consoleBroken() {
    struct pollfd streams[2] = {{STDOUT_FILENO, POLLOUT, 0}, {STDERR_FILENO, POLLOUT, 0}};
    if (poll(streams, 2, 0) < 0) {
        return false;
    }
    return ((streams[0].revents | streams[1].revents) & (POLLERR | POLLHUP)) != 0;
}

// NOTE: a write on the display's socket after the X server closed it raises
// SIGPIPE, whose default action would end the process before Xlib saw the
// error. Caught here, the write fails with EPIPE instead and Xlib reports the
// lost connection. A broken standard output or error still ends the process
// through the signal, as it would without this handler.
static void passBrokenPipe(int) {
    const int savedErrno = errno;
    if (consoleBroken()) {
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
    }
    errno = savedErrno;
}

const char *nameWaylandDisplay(const char *waylandSocket, const char *waylandDisplay,
                               char *socketName, size_t size) {
    // NOTE: a socket handed over in WAYLAND_SOCKET (a compositor starting its own
    // client) has no name: libwayland-client then connects to no WAYLAND_DISPLAY
    // at all. The variable with its descriptor is what the user can find again
    // in the launcher's settings or /proc, and it says that the display was an
    // inherited socket rather than a named one.
    if (waylandSocket != nullptr) {
        snprintf(socketName, size, "WAYLAND_SOCKET=%s", waylandSocket);
        return socketName;
    }
    return waylandDisplay != nullptr ? waylandDisplay : "wayland-0";
}

// The name of the Wayland display the line gives: noted before GLFW connects,
// since libwayland-client unsets WAYLAND_SOCKET once it has taken the socket.
static char waylandSocketVariable[64];
static const char *waylandName = "wayland-0";

// The Wayland connection GLFW opened, with its socket's descriptor; null under
// X11, before attachDisplayConnection and after forgetDisplayConnection.
static struct wl_display *waylandDisplay = nullptr;
static int (*waylandDisplayError)(struct wl_display *) = nullptr;
static int waylandSocket = -1;

// Installed before the window system opens its connection, so that a lost
// display is reported as such wherever the run is, start-up included. Neither
// GLFW nor the GL driver installs an I/O error handler of its own. The signal
// handler, unlike an ignored signal, is not inherited by programs the process
// starts.
// NOTE: a SIGPIPE ignored by whoever started the program (service managers do)
// stays ignored: a write on the dead display socket then fails with EPIPE
// anyway, and a broken standard output or error must not end such a run.
void watchDisplayConnection() {
    waylandName = nameWaylandDisplay(getenv("WAYLAND_SOCKET"), getenv("WAYLAND_DISPLAY"),
                                     waylandSocketVariable, sizeof waylandSocketVariable);
    XSetIOErrorHandler(reportLostDisplay);
    XSetErrorHandler(reportXError);
    struct sigaction inherited = {};
    if (sigaction(SIGPIPE, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction brokenPipe = {};
    brokenPipe.sa_handler = passBrokenPipe;
    sigemptyset(&brokenPipe.sa_mask);
    sigaction(SIGPIPE, &brokenPipe, nullptr);
}

// glfwGetPlatform's value for Wayland (GLFW 3.4 and later); GLFW 3.3 has no
// such call.
static const int glfwPlatformWayland = 0x00060003;

// NOTE: every call is looked up at run time, so that one binary runs on GLFW
// 3.3 built for X11 (no Wayland calls at all), on its Wayland build and on GLFW
// 3.4 and 3.5 (which load libwayland-client themselves, and only on Wayland).
void attachDisplayConnection() {
    using GetPlatform = int (*)();
    using GetDisplay = struct wl_display *(*)();
    using DisplayCall = int (*)(struct wl_display *);
    const auto getPlatform = reinterpret_cast<GetPlatform>(dlsym(RTLD_DEFAULT, "glfwGetPlatform"));
    if (getPlatform != nullptr && getPlatform() != glfwPlatformWayland) {
        return;
    }
    const auto getDisplay =
        reinterpret_cast<GetDisplay>(dlsym(RTLD_DEFAULT, "glfwGetWaylandDisplay"));
    if (getDisplay == nullptr) {
        return;
    }
    // Already loaded by GLFW when it runs on Wayland; nothing new is loaded here.
    void *client = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (client == nullptr) {
        return;
    }
    const auto getError = reinterpret_cast<DisplayCall>(dlsym(client, "wl_display_get_error"));
    const auto getSocket = reinterpret_cast<DisplayCall>(dlsym(client, "wl_display_get_fd"));
    struct wl_display *display = getDisplay();
    if (getError == nullptr || getSocket == nullptr || display == nullptr) {
        return;
    }
    waylandSocket = getSocket(display);
    waylandDisplayError = getError;
    waylandDisplay = display;
}

// NOTE: a compositor that ends leaves the socket hung up, but libwayland-client
// records the error only once it reads from it; GLFW's event poll may stop at
// the failed write before that read. So the socket itself is asked too, without
// waiting: two polls a frame.
void checkDisplayConnection() {
    if (waylandDisplay == nullptr) {
        return;
    }
    struct pollfd connection = {waylandSocket, 0, 0};
    const bool hungUp =
        poll(&connection, 1, 0) > 0 && (connection.revents & (POLLHUP | POLLERR)) != 0;
    if (hungUp || waylandDisplayError(waylandDisplay) != 0) {
        endRunWithLostDisplay(waylandName);
    }
}

void forgetDisplayConnection() {
    tearingDown = true;
    waylandDisplay = nullptr;
    waylandDisplayError = nullptr;
    waylandSocket = -1;
}
