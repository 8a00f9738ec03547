"""The displays the program runs on, each a context manager that ends its
processes and removes its folders on the way out, whatever the outcome: a
private Xvfb screen (XServer), the same under the Openbox window manager
(Openbox), and Weston, a Wayland compositor, inside one (Weston), with
XWayland (XwaylandOnWeston). sway, mutter and KWin have modules of their own.
A server gives a program's environment (env), names its display (display),
finds the program's window (find_window), presses keys on it (press) and takes
its picture (screenshot). A desktop (the compositors and Openbox) also gives the
window's picture for a run (picture), the output's scale (scale), the size in
pixels it makes the window's framebuffer (window_pixels), and ends its display
server at once (kill)."""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

from .facts import KEY_POINT, KORVALE, REPO, SETTINGS, WAIT_LIMIT, WINDOW_SIZE
from .pictures import black_area, capture, pixel
from .processes import session_env, stop_process, wait_until


def missing_commands(*commands):
    """Why a server cannot start here (the commands it needs that are not installed), or
    None."""
    missing = [command for command in commands if shutil.which(command) is None]
    return ("not installed: %s (scripts/setup test installs them)" % ", ".join(missing)
            if missing else None)


class XServer:
    """A private Xvfb screen, as xvfb_arguments in scripts/settings.sh sets it up (screen,
    when given, replaces its size: "2048x1400x24"), that picks its own display number. It
    does not reset when its last client leaves, so one run can follow another at once."""

    def __init__(self, screen=None):
        self.arguments = list(SETTINGS["xvfb_arguments"])
        if screen is not None:
            self.arguments[self.arguments.index("-screen") + 2] = screen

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
        read_end, write_end = os.pipe()
        with os.fdopen(read_end) as numbers:
            try:
                self.process = subprocess.Popen(
                    ["Xvfb", "-displayfd", str(write_end), *self.arguments],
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

    def describe(self):
        """The screen's windows, and the map state of each named Korvale."""
        def xwininfo(*arguments):
            return subprocess.run(["xwininfo", *arguments], env=self.env(),
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  timeout=WAIT_LIMIT).stdout
        lines = ["the screen's windows larger than 1 x 1 (xwininfo -root -tree):"]
        lines += [line for line in xwininfo("-root", "-tree").strip().splitlines()
                  if "1x1+" not in line][:40]
        named = self.xdotool("search", "--name", "^Korvale$", check=False).stdout.split()
        for window in named:
            states = [line.strip() for line in xwininfo("-id", window).splitlines()
                      if "Map State" in line]
            lines.append("window %s named Korvale: %s" % (window, ", ".join(states)))
        return "\n".join(lines) + "\n"

    def press(self, *keys):
        """Presses and releases each key: real key events through XTEST, delivered to the
        window under the pointer (there is no window manager to give focus)."""
        self.xdotool("mousemove", *KEY_POINT)
        self.xdotool("key", "--delay", "0", *keys)

    def screenshot(self, window):
        """A picture of the window with that id, as it shows on the screen."""
        return capture(self.env(), window)


class Openbox:
    """An X11 desktop: the Openbox window manager on a private Xvfb screen (x), with its
    own settings folders, so that no user's configuration or session takes part. It
    gives new windows the keyboard focus. Killing it kills the X server: the display."""

    scale = 1
    window_pixels = WINDOW_SIZE

    @classmethod
    def unavailable(cls):
        return missing_commands("openbox", "wmctrl")

    def __enter__(self):
        self.scratch = Path(tempfile.mkdtemp(prefix="korvale-openbox-"))
        self.manager = None
        self.x = None
        try:
            self.x = XServer().__enter__()
            folders = {name: self.scratch / name.lower()
                       for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME")}
            with open(self.scratch / "openbox.log", "wb") as log:
                self.manager = subprocess.Popen(["openbox"], env=self.x.env(**folders),
                                                stdin=subprocess.DEVNULL, stdout=log,
                                                stderr=log)
            wait_until(lambda: "Name: Openbox" in self.wmctrl("-m", check=False).stdout,
                       "Openbox to answer wmctrl -m", process=self.manager)
            # Openbox names itself on the screen before it has finished starting, and a
            # window mapped in between is never managed: it stays unmapped, and GLFW
            # waits for it to show inside glfwCreateWindow for ever. Only once Openbox
            # answers a request of its own event loop may programs start.
            desktops = 1 if self.desktops() != 1 else 2
            wait_until(lambda: self.ask_for_desktops(desktops) == desktops,
                       "Openbox's event loop to answer a request", process=self.manager)
        except BaseException:
            self.__exit__()
            raise
        return self

    def desktops(self):
        return len(self.wmctrl("-d", check=False).stdout.splitlines())

    def ask_for_desktops(self, count):
        """Asks Openbox for that number of desktops, and hands back how many there are. A
        request made before its event loop runs may never be answered: each look asks
        again."""
        self.wmctrl("-n", str(count), check=False)
        return self.desktops()

    def __exit__(self, *exc):
        if self.manager is not None:
            stop_process(self.manager)
        if self.x is not None:
            self.x.__exit__()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def wmctrl(self, *arguments, check=True):
        return subprocess.run(["wmctrl", *arguments], env=self.x.env(), check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=WAIT_LIMIT)

    @property
    def display(self):
        return self.x.display

    def env(self, **extra):
        return self.x.env(**extra)

    def find_window(self):
        return self.x.find_window()

    def describe(self):
        ended = self.manager.poll()
        log = (self.scratch / "openbox.log").read_text(errors="replace")[-600:]
        return "%sOpenbox %s; its log ends: %r\n" % (
            self.x.describe(), "running" if ended is None else "ended with %d" % ended, log)

    def press(self, *keys):
        """Presses each key on the window that has the focus."""
        self.x.xdotool("key", "--delay", "0", *keys)

    def screenshot(self, window):
        return self.x.screenshot(window)

    def picture(self, run):
        return self.screenshot(self.find_window())

    def kill(self):
        self.x.process.kill()
        self.x.process.wait(WAIT_LIMIT)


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


def wayland_env(runtime, socket, glfw_folder=None, **extra):
    """The environment of a program in a Wayland desktop session on the compositor that
    listens on socket (None: the program looks for wayland-0) in the runtime folder, with
    a GLFW that runs on Wayland from glfw_folder when the system's does not."""
    env = session_env(runtime, "wayland", GALLIUM_DRIVER="llvmpipe")
    if socket is not None:
        env["WAYLAND_DISPLAY"] = socket
    if glfw_folder is not None:
        env["LD_LIBRARY_PATH"] = os.pathsep.join(
            [str(glfw_folder)] + [p for p in [env.get("LD_LIBRARY_PATH")] if p])
    env.update({k: str(v) for k, v in extra.items()})
    return env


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
    CONFIG = ("[shell]\nbackground-color=0xff336699\npanel-position=none\nlocking=false\n"
              "animation=none\nclose-animation=none\nstartup-animation=none\n"
              "focus-animation=none\n")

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
        self.process = None
        self.runtime = Path(tempfile.mkdtemp(prefix="korvale-wayland-"))  # mode 0700
        self.xserver = None
        try:
            self.xserver = XServer(
                "%dx%dx24" % (self.WIDTH * self.scale, self.HEIGHT * self.scale)).__enter__()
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
            raise AssertionError("%s; at (0, 0): %s; Weston's log ends:\n%s" % (
                failure, pixel(self._capture(), 0, 0), self.log.read_text()[-3000:])) from None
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
    which Xlib reports on its own and ends the program with status 1 (about one run in
    ten on a busy machine)."""

    def __init__(self):
        super().__init__(xwayland=True)

    @classmethod
    def unavailable(cls):
        return missing_commands("weston", "Xwayland")

    def __enter__(self):
        # NOTE: now and then Weston 10 started with XWayland never shows its desktop: its
        # shell launched, nothing drawn (twice in some 200 starts, each time while another
        # Weston ran beside it). That is a fault of Weston's start, before the program
        # runs, so Weston is started once more, from nothing, before the tests give up.
        try:
            return super().__enter__()
        except AssertionError as first:
            print("XWayland under Weston: %s; starting Weston again" % str(first).split(";")[0],
                  file=sys.stderr)
            return super().__enter__()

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
        return session_env(self.runtime, "x11", DISPLAY=self.x_display,
                           GALLIUM_DRIVER="llvmpipe", **extra)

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


class DBusSession:
    """A D-Bus session bus of its own for a desktop's compositor (mutter and KWin want
    one), listening in folder; address names it once it has started."""

    def __init__(self, folder):
        self.folder = Path(folder)

    def __enter__(self):
        read_end, write_end = os.pipe()
        with os.fdopen(read_end) as addresses:
            try:
                self.process = subprocess.Popen(
                    ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog",
                     "--address=unix:path=%s" % (self.folder / "bus"),
                     "--print-address=%d" % write_end],
                    pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
            finally:
                os.close(write_end)
            # It prints its address once it takes connections.
            ready, _, _ = select.select([addresses], [], [], WAIT_LIMIT)
            self.address = addresses.readline().strip() if ready else ""
        if not self.address:
            stop_process(self.process)
            raise RuntimeError("dbus-daemon gave no address within %d s" % WAIT_LIMIT)
        return self

    def __exit__(self, *exc):
        stop_process(self.process)
