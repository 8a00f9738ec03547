# What the scripts and the end-to-end tests share, written once: sourced by the
# scripts, read by tests/e2e/korvale_e2e/facts.py. Only name=value lines, a
# list in parentheses; no other shell.

# The bound of every wait for an event (the window, a frame, a line, the end
# of a process), in seconds: only a fault takes this long, even on a busy
# machine with a sanitized build under apitrace. tests/support/child_process.h
# holds the C++ tests' copy; CTest gives an end-to-end entry twice this.
wait_seconds=300

# The private X server's screen and settings (the display number is its own
# choice): scripts/with-xvfb and the tests' XServer.
xvfb_arguments=(-screen 0 1024x768x24 -nolisten tcp -noreset)

# Where key presses are aimed: the middle of Korvale's 800 x 450 window, which
# opens at the screen's top-left corner when no window manager places it.
key_point=(400 225)

# A desktop session's environment as scripts/with-xvfb and the tests give it to
# a program: a runtime folder of its own (XDG_RUNTIME_DIR, mode 0700), none of
# display_variables but its own display's, and on a private X screen the
# variables of x11_session (a Wayland session: the same, of type wayland).
# Without them GLFW 3.4 and later try Wayland first, and libwayland complains about the
# runtime folder on standard error.
display_variables=(DISPLAY WAYLAND_DISPLAY WAYLAND_SOCKET)
x11_session=(XDG_SESSION_TYPE=x11)

# The OpenGL drivers the tests run on, Mesa's that need no GPU, each with the
# variables that have Mesa pick it, on X11 and on Wayland alike. The tests run
# on the one KORVALE_DRIVER names, the first unless told; a context a driver
# made names it at the start of its renderer string (GL_RENDERER).
drivers=(llvmpipe softpipe zink)
driver_llvmpipe=(LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe)
driver_softpipe=(LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=softpipe)
# zink, OpenGL on Vulkan, here on lavapipe (Mesa's Vulkan driver on the CPU).
driver_zink=(LIBGL_ALWAYS_SOFTWARE=1 MESA_LOADER_DRIVER_OVERRIDE=zink)
