#pragma once

// The process's watch on its connection to the display (an X server or a
// Wayland compositor): when the connection breaks, the run ends at once,
// wherever it is, with one line on standard error naming the display,
//   Lost the connection to the display [NAME].
// and the status exitDisplayLost. An error the X server reports in a request
// of the program's (or of its GL driver's) on a connection that still holds
// ends the run at once too, with its own line and exitXError, until the
// tear-down begins. The calls, in the order of a run:
//   watchDisplayConnection()   before glfwInit;
//   attachDisplayConnection()  once glfwInit has succeeded;
//   checkDisplayConnection()   twice a frame, before and after the swap, and
//                              before a failure path or the tear-down ends GLFW;
//   forgetDisplayConnection()  before every glfwTerminate.

#include <cstddef>

// Exit status of a run whose connection to the display (an X server or a
// Wayland compositor) was lost.
inline constexpr int exitDisplayLost = 5;

// Exit status of a run ended by an error the X server reported in one of its
// requests.
inline constexpr int exitXError = 7;

// Installs the handlers that Xlib calls on a broken connection and on an X
// error, and the SIGPIPE policy that lets Xlib see a broken connection, and
// notes how a Wayland connection would be named, before GLFW connects and
// libwayland-client unsets WAYLAND_SOCKET.
void watchDisplayConnection();

// Finds the Wayland connection that GLFW opened, if it runs on one. Does
// nothing under X11, where Xlib reports a lost display wherever it is met.
void attachDisplayConnection();

// Ends the run when the Wayland connection has broken (the compositor ended or
// crashed). Does nothing under X11, before attachDisplayConnection and after
// forgetDisplayConnection.
// NOTE: GLFW's Wayland platform turns a broken connection into close requests,
// so this runs before and after every swap and again before the window system is
// terminated: a lost compositor is never taken for the user closing the window.
void checkDisplayConnection();

// Lets go of the Wayland connection before glfwTerminate closes it, so that no
// later check looks at a closed descriptor, or one the process has reused.
// From then on an X error no longer ends the run; a lost connection still does.
void forgetDisplayConnection();

// The name the lost-display line gives a Wayland display, from the values of
// WAYLAND_SOCKET and WAYLAND_DISPLAY (null when unset) as they were before
// GLFW connected: "WAYLAND_SOCKET=N", written into socketName (of size bytes,
// cut short to fit), when a socket was handed over; otherwise WAYLAND_DISPLAY,
// or "wayland-0" when that is unset, as libwayland-client picks them.
const char *nameWaylandDisplay(const char *waylandSocket, const char *waylandDisplay,
                               char *socketName, size_t size);
