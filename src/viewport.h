#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>

// A width and a height: of a window in screen coordinates, of a framebuffer or
// a viewport in pixels.
struct Size {
    int width;
    int height;
};

// The viewport that shows the picture at the window's current scale: the
// framebuffer size the context first had, in the window's own units
// (firstWindow, the window's size then), turned into framebuffer pixels at the
// current scale (currentFramebuffer / currentWindow), rounded to the nearest
// pixel on each axis. At scale 1 that is the first framebuffer size, whatever
// the window's size now. {0, 0}, to keep the viewport in effect, when the
// window or the framebuffer has no area (an iconified window on some
// platforms) or the result would have none.
Size fitViewport(Size firstWindow, Size currentWindow, Size currentFramebuffer);

// Notes the window's size and its framebuffer's as they are while the context
// is first current (OpenGL made the viewport that framebuffer's size), and has
// GLFW tell every change of either from then on. Returns the framebuffer size.
Size followWindowScale(GLFWwindow *programWindow);

// After the event poll: when the poll told a new window or framebuffer size
// (the window resized, or moved to an output of another scale), sets the
// viewport that fitViewport gives, if it differs from the one in effect. At
// scale 1 it never does. Costs one test of a flag in a frame that told nothing.
void updateViewport();
