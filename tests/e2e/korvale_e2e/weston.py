"""Weston, a Wayland compositor, inside a private Xvfb screen (Weston), and
XWayland under it (XwaylandOnWeston): desktops as openbox describes them,
context managers that end their processes and remove their folders on the way
out, whatever the outcome."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

from .facts import WAIT_LIMIT, WINDOW_SIZE
from .pictures import black_area, capture, pixel
from .processes import family_threads, stop_process, wait_until
from .sessions import wayland_env, x11_env
from .skips import missing_commands
from .xserver import XServer


class DesktopNeverShown(AssertionError):
    """Weston ran, and its desktop did not show within the bound."""


class Weston:
    """Weston, Debian's Wayland compositor, with its desktop shell, in an 1024x700 window on
    a private Xvfb screen of its own (larger by the output's scale), listening on its own
    socket in a private runtime folder. What runs with env() is a Wayland client alone:
    no DISPLAY. Keys pressed on the Xvfb screen reach Weston, which hands them to its
    focused client.
    NOTE: Weston's headless backend has no seat, and GLFW 3.4's glfwInit crashes without
    one; the X11 backend has a seat with a keyboard and a pointer. It draws with pixman:
    its GL renderer on Xvfb now and then stalls for good in its own buffer swap, and
    every client waiting for a frame callback with it."""

    WIDTH, HEIGHT = 1024, 700
    # Not black, so that the client's black picture stands out from the desktop.
    BACKGROUND = (0x33, 0x66, 0x99)
    CONFIG = ("[shell]\nbackground-color=0xff%02x%02x%02x\npanel-position=none\n"
              "locking=false\nanimation=none\nclose-animation=none\n"
              "startup-animation=none\nfocus-animation=none\n" % BACKGROUND)

    def __init__(self, glfw_folder=None, socket="korvale-wayland", announce=True, scale=1,
                 xwayland=False):
        """socket: the name Weston listens on; announce: whether env() names it in
        WAYLAND_DISPLAY (without it clients look for wayland-0); scale: its output's;
        xwayland: whether it starts XWayland for X11 clients."""
        self.glfw_folder = glfw_folder
        self.socket = socket
        self.announce = announce
        self.scale = scale
        self.window_pixels = (WINDOW_SIZE[0] * scale, WINDOW_SIZE[1] * scale)
        self.xwayland = xwayland

    @classmethod
    def unavailable(cls):
        return missing_commands("weston")

    def __enter__(self):
        # A desktop that never shows is a fault of Weston's start, before the program runs,
        # so Weston is started once more, from nothing, before the tests give up; what the
        # first one showed goes to stderr. (Its pointer stuck over the pixel waited on, as
        # _start now keeps from happening, did this in one start in ten.)
        try:
            return self._enter()
        except DesktopNeverShown as first:
            print("%s\nStarting Weston again." % first, file=sys.stderr)
            return self._enter()

    def _enter(self):
        self.process = None
        self.runtime = Path(tempfile.mkdtemp(prefix="korvale-wayland-"))  # mode 0700
        self.xserver = None
        try:
            # A row more than Weston's window, below it: where the X pointer waits while
            # Weston starts (see _start).
            self.xserver = XServer(
                "%dx%dx24" % (self.WIDTH * self.scale, self.HEIGHT * self.scale + 1)).__enter__()
            self._start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _start(self):
        self.log = self.runtime / "weston.log"
        config = self.runtime / "weston.ini"
        config.write_text(self.CONFIG)
        # NOTE: Weston 10's X11 backend turns the X pointer's entry into its window into a
        # position through its output's inverse matrix, which stays all zeros until the
        # output's first repaint: an entry it reads before then puts its pointer at NaN, drawn
        # at (0, 0) and stuck there, as every later motion is taken relative to NaN. The X
        # pointer enters the window at map time if it is already there (about one start in
        # ten, more with another Weston beside it), so it waits below the window, on the
        # screen's last row, until the desktop shows.
        self.xserver.xdotool("mousemove", "0", str(self.HEIGHT * self.scale))
        self.process = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", "--socket=" + self.socket,
             "--width=%d" % self.WIDTH, "--height=%d" % self.HEIGHT, "--idle-time=0",
             "--scale=%d" % self.scale, *(["--xwayland"] if self.xwayland else []),
             "--config=" + str(config), "--log=" + str(self.log)],
            env=self.xserver.env(XDG_RUNTIME_DIR=self.runtime), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        # Its X11 window, which it names in its log once its output is up; its socket,
        # which clients can connect to from then on; the desktop's background, drawn by
        # the shell's own client.
        window = wait_until(lambda: self._in_log(r"x11 output \d+x\d+, window id (\d+)"),
                            "Weston's X11 window", self.process)
        self.window = int(window.group(1))
        wait_until((self.runtime / self.socket).exists, "Weston's socket", self.process)
        try:
            wait_until(lambda: pixel(self._capture(), 0, 0) == self.BACKGROUND,
                       "Weston's desktop", self.process)
        except AssertionError as failure:
            if self.process.poll() is not None:
                raise
            raise DesktopNeverShown(
                "%s; at (0, 0): %s; Weston and its clients (thread: state, wait channel):\n"
                "%s\nWeston's log ends:\n%s" % (
                    failure, pixel(self._capture(), 0, 0),
                    "\n".join("  " + line for line in family_threads(self.process.pid)),
                    self.log.read_text()[-3000:])) from None
        # Weston draws its own pointer where the X pointer enters its window: in the
        # bottom-right corner, it is never over a client, which the shell places inside.
        corner = (self.WIDTH * self.scale - 1, self.HEIGHT * self.scale - 1)
        self.xserver.xdotool("mousemove", *map(str, corner))
        wait_until(lambda: pixel(self._capture(), *corner) != self.BACKGROUND,
                   "Weston's pointer in its window's corner", self.process)
        # Weston's window holds the X keyboard focus from before its first client
        # shows, so that the focus never moves while a client runs.
        self.xserver.xdotool("windowfocus", "--sync", str(self.window))

    def _in_log(self, pattern):
        try:
            return re.search(pattern, self.log.read_text())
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
        return wayland_env(self.runtime, self.socket if self.announce else None,
                           self.glfw_folder, **extra)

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

    def picture(self, run):
        """The program's picture once Weston shows it whole: the area find_window gives, at
        the size of the window's framebuffer, with something drawn in it."""
        def shown():
            area = self.find_window()
            if area is None or tuple(area[2:]) != self.window_pixels:
                return None
            picture = self.screenshot(area)
            return [picture] if picture.any() else None
        return wait_until(shown, "the program's picture in Weston's window", run.process)[0]

    def kill(self):
        self.process.kill()
        self.process.wait(WAIT_LIMIT)


class XwaylandOnWeston(Weston):
    """XWayland under Weston: a program run with env() is an X11 client of the X server
    that Weston starts for the first X11 client, on the display Weston names in its log.
    Its window shows inside Weston's, and keys reach it through Weston. kill() kills
    XWayland, the program's display.
    NOTE: a killed Weston ends XWayland too, but XWayland first closes the connection of
    Weston's window manager, and the program's window may go with the manager's frame
    before XWayland ends: the program's next drawing request then fails with BadDrawable,
    an X error on a connection that still holds, and the program ends with that status
    (about one run in ten on a busy machine)."""

    def __init__(self):
        super().__init__(xwayland=True)

    @classmethod
    def unavailable(cls):
        return missing_commands("weston", "Xwayland")

    def _start(self):
        super()._start()
        self.x_display = wait_until(lambda: self._in_log(r"xserver listening on display (:\d+)"),
                                    "Weston's X display", self.process).group(1)

    def __exit__(self, *exc):
        super().__exit__(*exc)
        # A killed Weston leaves the files of its X display behind, which the next Weston
        # would find stale and remove; they are removed here already.
        number = int(self.x_display[1:]) if hasattr(self, "x_display") else None
        lock = Path("/tmp/.X%d-lock" % number) if number is not None else None
        try:
            if lock is not None and int(lock.read_text().split()[0]) == self.process.pid:
                Path("/tmp/.X11-unix/X%d" % number).unlink(missing_ok=True)
                lock.unlink(missing_ok=True)
        except (OSError, ValueError, IndexError):
            pass

    def env(self, **extra):
        """The environment of a program in an X11 desktop session on XWayland."""
        return x11_env(self.runtime, self.x_display, **extra)

    @property
    def display(self):
        return self.x_display

    def kill(self):
        # Weston 10 logs XWayland's pid, Weston 14 does not: it is Weston's child of that name.
        pid = wait_until(lambda: _child_named(self.process.pid, "Xwayland"), "XWayland's process",
                         self.process)
        os.kill(pid, signal.SIGKILL)
        wait_until(lambda: _ended(pid), "XWayland's end", self.process)


def _child_named(parent, name):
    """The pid of a child of parent whose command is name, or None."""
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            command, fields = stat.read_text().rsplit(") ", 1)
        except OSError:
            continue
        if command.split(" (", 1)[1] == name and int(fields.split()[1]) == parent:
            return int(stat.parent.name)
    return None


def _ended(pid):
    """Whether a process that is not this one's child has ended: gone, or a zombie its
    parent has yet to reap."""
    try:
        return Path("/proc/%d/stat" % pid).read_text().rsplit(") ", 1)[1][0] == "Z"
    except FileNotFoundError:
        return True
