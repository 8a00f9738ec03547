"""The displays the program runs on, each a context manager that ends its
processes and removes its folders on the way out, whatever the outcome: a
private Xvfb screen (XServer), and Weston, a Wayland compositor, inside one.
A server gives a program's environment (env), names its display (display),
finds the program's window (find_window), presses keys on it (press) and takes
its picture (screenshot)."""

import os
import re
import select
import shutil
import subprocess
import tempfile
from pathlib import Path

from .facts import KEY_POINT, KORVALE, REPO, SETTINGS, WAIT_LIMIT
from .pictures import black_area, capture, pixel
from .processes import session_env, stop_process, wait_until


class XServer:
    """A private Xvfb screen, as xvfb_arguments in scripts/settings.sh sets it up, that picks
    its own display number. It does not reset when its last client leaves, so one run can
    follow another at once."""

    def __init__(self, size=None):
        """size: the screen's (width, height) in place of xvfb_arguments's, for a window
        larger than that screen."""
        self.size = size

    def __enter__(self):
        self.scratch = Path(tempfile.mkdtemp(prefix="korvale-x-"))
        self.process = None
        try:
            self.display = ":" + self._start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _start(self):
        """Starts Xvfb; its display number, once it accepts clients (it writes the number
        then)."""
        arguments = list(SETTINGS["xvfb_arguments"])
        if self.size is not None:
            screen = arguments.index("-screen") + 2
            arguments[screen] = re.sub(r"^\d+x\d+", "%dx%d" % self.size, arguments[screen])
        read_end, write_end = os.pipe()
        with os.fdopen(read_end) as numbers:
            try:
                self.process = subprocess.Popen(
                    ["Xvfb", "-displayfd", str(write_end), *arguments],
                    pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
            finally:
                os.close(write_end)
            ready, _, _ = select.select([numbers], [], [], WAIT_LIMIT)
            number = numbers.readline().strip() if ready else ""
        if not number:
            raise RuntimeError("Xvfb gave no display number within %d s" % WAIT_LIMIT)
        return number

    def __exit__(self, *exc):
        if self.process is not None:
            stop_process(self.process)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def env(self, **extra):
        """The environment of a program in an X11 desktop session on this screen."""
        return session_env(self.scratch / "runtime", "x11",
                           **{"DISPLAY": self.display, "GALLIUM_DRIVER": "llvmpipe", **extra})

    def xdotool(self, *arguments, check=True):
        return subprocess.run(["xdotool", *arguments], env=self.env(), check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=WAIT_LIMIT)

    def find_window(self, name="^Korvale$"):
        """The id of the visible window of that name, or None."""
        found = self.xdotool("search", "--onlyvisible", "--name", name, check=False)
        return int(found.stdout.split()[0]) if found.returncode == 0 and found.stdout else None

    def press(self, *keys):
        """Presses and releases each key: real key events through XTEST, delivered to the
        window under the pointer (there is no window manager to give focus)."""
        self.xdotool("mousemove", *KEY_POINT)
        self.xdotool("key", "--delay", "0", *keys)

    def screenshot(self, window):
        """A picture of the window with that id, as it shows on the screen."""
        return capture(self.env(), window)


def _linked_glfw(program):
    """The GLFW library the program loads, as the dynamic linker finds it."""
    listing = subprocess.run(["ldd", str(program)], stdout=subprocess.PIPE, text=True,
                             timeout=WAIT_LIMIT).stdout
    found = re.search(r"libglfw\.so\.3 => (\S+)", listing)
    return Path(found.group(1)) if found else None


def _has_wayland(library):
    return library is not None and library.is_file() and b"glfwGetWaylandDisplay" in \
        library.read_bytes()


def wayland_glfw_folder():
    """Where scripts/setup test unpacks the Wayland build of GLFW 3.3 (Debian 12's
    libglfw3-wayland) when the system's GLFW is built for X11 alone; it says where. The
    tests load it in place of the system's with LD_LIBRARY_PATH: nothing is replaced."""
    return Path(subprocess.run([str(REPO / "scripts/setup"), "--wayland-glfw-folder"],
                               check=True, stdout=subprocess.PIPE, text=True,
                               timeout=WAIT_LIMIT).stdout.strip())


def wayland_glfw(program=KORVALE):
    """How the program gets a GLFW that runs on Wayland: (folder to put first on
    LD_LIBRARY_PATH or None, None), or (None, why there is none). GLFW 3.4 has both
    platforms and picks Wayland from the session's variables."""
    if _has_wayland(_linked_glfw(program)):
        return None, None
    folder = wayland_glfw_folder()
    if _has_wayland(folder / "libglfw.so.3"):
        return folder, None
    return None, ("no GLFW with Wayland: the system's GLFW is built for X11 alone and there is "
                  "no libglfw3-wayland unpacked in %s (scripts/setup test unpacks it)" % folder)


class Weston:
    """Weston, Debian's Wayland compositor, with its desktop shell, in an 1024x700 window on
    a private Xvfb screen of its own (at output scale 2, a 2048x1400 window on a screen
    that size), listening on its own socket in a private runtime
    folder. What runs with env() is a Wayland client alone: no DISPLAY. Keys pressed
    on the Xvfb screen reach Weston, which hands them to its focused client.
    NOTE: Weston's headless backend has no seat, and GLFW 3.4's glfwInit crashes without
    one; the X11 backend has a seat with a keyboard and a pointer. It draws with pixman:
    its GL renderer on Xvfb now and then stalls for good in its own buffer swap, and
    every client waiting for a frame callback with it."""

    WIDTH, HEIGHT = 1024, 700
    # Not black, so that the client's black picture stands out from the desktop.
    BACKGROUND = (0x33, 0x66, 0x99)
    CONFIG = ("[shell]\nbackground-color=0xff336699\npanel-position=none\nlocking=false\n"
              "animation=none\nclose-animation=none\nstartup-animation=none\n"
              "focus-animation=none\n")

    def __init__(self, glfw_folder=None, socket="korvale-wayland", announce=True, scale=1):
        """socket: the name Weston listens on; announce: whether env() names it in
        WAYLAND_DISPLAY (without it clients look for wayland-0); scale: its output's
        scale, pixels per unit on each axis."""
        self.glfw_folder = glfw_folder
        self.socket = socket
        self.announce = announce
        self.scale = scale

    def __enter__(self):
        self.process = None
        self.runtime = Path(tempfile.mkdtemp(prefix="korvale-wayland-"))  # mode 0700
        self.xserver = None
        try:
            size = (self.WIDTH * self.scale, self.HEIGHT * self.scale)
            self.xserver = XServer(size if self.scale != 1 else None).__enter__()
            self._start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _start(self):
        self.log = self.runtime / "weston.log"
        config = self.runtime / "weston.ini"
        config.write_text(self.CONFIG)
        # Weston draws its own pointer where the X pointer enters its window: in the
        # bottom-right corner, it is never over a client, which the shell places inside.
        self.xserver.xdotool("mousemove", str(self.WIDTH * self.scale - 1),
                             str(self.HEIGHT * self.scale - 1))
        self.process = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", "--socket=" + self.socket,
             "--width=%d" % self.WIDTH, "--height=%d" % self.HEIGHT,
             "--scale=%d" % self.scale, "--idle-time=0",
             "--config=" + str(config), "--log=" + str(self.log)],
            env=self.xserver.env(XDG_RUNTIME_DIR=self.runtime), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        # Its X11 window, which it names in its log once its output is up; its socket,
        # which clients can connect to from then on; the desktop's background, drawn by
        # the shell's own client.
        window = wait_until(self._window_in_log, "Weston's X11 window", self.process)
        self.window = int(window.group(1))
        wait_until((self.runtime / self.socket).exists, "Weston's socket", self.process)
        wait_until(lambda: pixel(self._capture(), 0, 0) == self.BACKGROUND,
                   "Weston's desktop", self.process)
        # Weston's window holds the X keyboard focus from before its first client
        # shows, so that the focus never moves while a client runs.
        self.xserver.xdotool("windowfocus", "--sync", str(self.window))

    def _window_in_log(self):
        try:
            return re.search(r"x11 output \d+x\d+, window id (\d+)", self.log.read_text())
        except FileNotFoundError:
            return None

    def __exit__(self, *exc):
        if self.process is not None:
            stop_process(self.process)
        if self.xserver is not None:
            self.xserver.__exit__()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def env(self, **extra):
        """The environment of a program in a Wayland desktop session on this compositor."""
        env = session_env(self.runtime, "wayland", GALLIUM_DRIVER="llvmpipe")
        if self.announce:
            env["WAYLAND_DISPLAY"] = self.socket
        if self.glfw_folder is not None:
            env["LD_LIBRARY_PATH"] = os.pathsep.join(
                [str(self.glfw_folder)] + [p for p in [env.get("LD_LIBRARY_PATH")] if p])
        env.update({k: str(v) for k, v in extra.items()})
        return env

    @property
    def display(self):
        return self.socket

    def _capture(self):
        return capture(self.xserver.env(), self.window)

    def find_window(self):
        """Where the client's picture is inside Weston's window, as (x, y, width, height),
        once it shows; or None. The desktop is not black, and the shell's and GLFW's
        window frames are not either, so the picture is where long runs of black are."""
        return black_area(self._capture())

    def press(self, *keys):
        """Presses and releases each key on Weston's X11 window, which holds the X
        keyboard focus; Weston hands the keys to the client its shell activated."""
        self.xserver.xdotool("key", "--delay", "0", *keys)

    def screenshot(self, window):
        """The client's picture: Weston's window cut to the area find_window gave."""
        x, y, width, height = window
        return self._capture()[y:y + height, x:x + width]
