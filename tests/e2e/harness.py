"""Runs the real korvale binary on a private Xvfb screen and watches it from
outside: apitrace for its GL calls, a preloaded logger for its GLFW calls,
xdotool for key presses, ImageMagick for screenshots."""

import io
import os
import pickle
import re
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KORVALE_BUILD", REPO / "build"))
KORVALE = Path(os.environ.get("KORVALE", BUILD / "korvale"))
GLFW_CALL_LOG = Path(os.environ.get("GLFW_CALL_LOG", BUILD / "tests/libglfw_call_log.so"))
GLEW_INIT_FAILS = Path(os.environ.get("GLEW_INIT_FAILS", BUILD / "tests/libglew_init_fails.so"))
GLX_THROUGH_LIBGL = Path(os.environ.get("GLX_THROUGH_LIBGL",
                                        BUILD / "tests/libglx_through_libgl.so"))
REQUEST_CLOSE = Path(os.environ.get("REQUEST_CLOSE", BUILD / "tests/request_close"))
READ_SYSCALL = Path(os.environ.get("READ_SYSCALL", BUILD / "tests/read_syscall"))
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
CPACK = os.environ.get("CPACK_COMMAND", "cpack")


def _shared_settings():
    """The name=value lines of scripts/settings.sh, a list where the value is one."""
    settings = {}
    for line in (REPO / "scripts/settings.sh").read_text().splitlines():
        match = re.fullmatch(r"(\w+)=(\(.*\)|\S+)", line)
        if match:
            value = match.group(2)
            settings[match.group(1)] = (shlex.split(value[1:-1]) if value.startswith("(")
                                        else shlex.split(value)[0])
    return settings


SETTINGS = _shared_settings()
# Where key presses are aimed: the middle of the program's window.
KEY_POINT = SETTINGS["key_point"]
# The bound of every wait for an event: only a fault takes this long.
WAIT_LIMIT = int(SETTINGS["wait_seconds"])
START_FAILED = 4

# What a normal run prints on standard output: the window line, the length
# line of each shader file, the build lines (the driver has no log for them).
VERTEX = (REPO / "src/shader.vert").read_bytes()
FRAGMENT = (REPO / "src/shader.frag").read_bytes()
START = "Window: 800\n"
BUILD_LINES = "Compiling vertex shader...\nCompiling fragment shader...\nLinking program\n"


def length_line(data):
    return "File length: %d\n" % len(data)


NORMAL_RUN = START + length_line(VERTEX) + length_line(FRAGMENT) + BUILD_LINES

# What an install puts under its prefix (GNUInstallDirs' default layout), with
# each file's mode: the launcher on the PATH, the program beside nothing else in
# libexec, the shaders in the folder the launcher starts the program from, the
# desktop entry, its icons and the AppStream metainfo where desktop menus and
# software centres look, the manual page, the copyright and the changelog.
INSTALLED_FILES = {
    "bin/korvale": 0o755,
    "libexec/korvale/korvale": 0o755,
    "share/korvale/src/shader.vert": 0o644,
    "share/korvale/src/shader.frag": 0o644,
    "share/applications/korvale.desktop": 0o644,
    "share/icons/hicolor/48x48/apps/korvale.png": 0o644,
    "share/icons/hicolor/256x256/apps/korvale.png": 0o644,
    "share/metainfo/io.github.korvale.korvale.metainfo.xml": 0o644,
    "share/man/man1/korvale.1.gz": 0o644,
    "share/doc/korvale/copyright": 0o644,
    "share/doc/korvale/changelog.gz": 0o644,
}


def may_skip(test):
    """Marks a test that skips where the machine lacks something it needs. CTest runs the
    marked tests of a script as an entry of their own (run.py --part may-skip), so that
    their skips show there without hiding the passes of the others."""
    test.may_skip = True
    return test


def wait_until(condition, what, process=None, limit=WAIT_LIMIT):
    """Checks condition until it gives a true value, and hands that back. Fails when the
    process (a Popen) ends first, or when the limit passes."""
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if process is not None and process.poll() is not None:
            value = condition()  # what the process left behind as it ended
            if value:
                return value
            raise AssertionError("ended with status %d before %s" % (process.returncode, what))
        if time.monotonic() > deadline:
            raise AssertionError("no %s within %d s" % (what, limit))
        time.sleep(0.02)  # the interval between two looks, not a wait for time


class XServer:
    """A private Xvfb screen, as xvfb_arguments in scripts/settings.sh sets it up, that picks
    its own display number. It does not reset when its last client leaves, so one run can
    follow another at once."""

    def __enter__(self):
        self.scratch = Path(tempfile.mkdtemp(prefix="korvale-x-"))
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), *SETTINGS["xvfb_arguments"]],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            # Xvfb writes its display number once it accepts clients.
            ready, _, _ = select.select([numbers], [], [], WAIT_LIMIT)
            number = numbers.readline().strip() if ready else ""
        if not number:
            self.process.kill()
            self.process.wait()
            raise RuntimeError("Xvfb gave no display number")
        self.display = ":" + number
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(WAIT_LIMIT)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def env(self, **extra):
        """The environment of a program in an X11 desktop session on this screen."""
        env = session_env(self.scratch / "runtime", "x11")
        env["DISPLAY"] = self.display
        env["GALLIUM_DRIVER"] = "llvmpipe"
        env.update({k: str(v) for k, v in extra.items()})
        return env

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

    def screenshot(self, window, path):
        subprocess.run(["import", "-window", str(window), str(path)], env=self.env(), check=True,
                       timeout=WAIT_LIMIT)


# Where scripts/setup test unpacks the Wayland build of GLFW 3.3 (Debian 12's
# libglfw3-wayland) when the system's GLFW is built for X11 alone. The tests
# load it in place of the system's with LD_LIBRARY_PATH; nothing is replaced.
WAYLAND_GLFW = Path(os.environ.get("KORVALE_WAYLAND_GLFW") or Path(
    os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "korvale/glfw-wayland")


def _linked_glfw():
    """The GLFW library korvale loads, as the dynamic linker finds it."""
    listing = subprocess.run(["ldd", str(KORVALE)], stdout=subprocess.PIPE, text=True).stdout
    found = re.search(r"libglfw\.so\.3 => (\S+)", listing)
    return Path(found.group(1)) if found else None


def _has_wayland(library):
    return library is not None and library.is_file() and b"glfwGetWaylandDisplay" in \
        library.read_bytes()


def wayland_glfw():
    """How korvale gets a GLFW that runs on Wayland: (folder to put first on
    LD_LIBRARY_PATH or None, None), or (None, why there is none). GLFW 3.4 has
    both platforms and picks Wayland from the session's variables."""
    if _has_wayland(_linked_glfw()):
        return None, None
    if _has_wayland(WAYLAND_GLFW / "libglfw.so.3"):
        return WAYLAND_GLFW, None
    return None, ("no GLFW with Wayland: the system's GLFW is built for X11 alone and there is "
                  "no libglfw3-wayland unpacked in %s (scripts/setup test unpacks it)"
                  % WAYLAND_GLFW)


class Weston:
    """Weston, Debian's Wayland compositor, with its desktop shell, in an 1024x700 window on
    a private Xvfb screen of its own, listening on its own socket in a private runtime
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

    def __init__(self, glfw_folder=None, socket="korvale-wayland", announce=True):
        """socket: the name Weston listens on; announce: whether env() names it in
        WAYLAND_DISPLAY (without it clients look for wayland-0)."""
        self.glfw_folder = glfw_folder
        self.socket = socket
        self.announce = announce

    def __enter__(self):
        self.xserver = XServer().__enter__()
        try:
            self._start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _start(self):
        self.runtime = Path(tempfile.mkdtemp(prefix="korvale-wayland-"))  # mode 0700
        self.log = self.runtime / "weston.log"
        config = self.runtime / "weston.ini"
        config.write_text(self.CONFIG)
        # Weston draws its own pointer where the X pointer enters its window: in the
        # bottom-right corner, it is never over a client, which the shell places inside.
        self.xserver.xdotool("mousemove", str(self.WIDTH - 1), str(self.HEIGHT - 1))
        self.process = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", "--socket=" + self.socket,
             "--width=%d" % self.WIDTH, "--height=%d" % self.HEIGHT, "--idle-time=0",
             "--config=" + str(config), "--log=" + str(self.log)],
            env=self.xserver.env(XDG_RUNTIME_DIR=self.runtime), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        # Its X11 window, which it names in its log once its output is up; its socket,
        # which clients can connect to from then on; the desktop's background, drawn by
        # the shell's own client.
        window = wait_until(self._window_in_log, "Weston's X11 window", self.process)
        self.window = int(window.group(1))
        wait_until((self.runtime / self.socket).exists, "Weston's socket", self.process)
        wait_until(lambda: self._pixel(0, 0) == self.BACKGROUND, "Weston's desktop",
                   self.process)
        # Weston's window holds the X keyboard focus from before its first client
        # shows, so that the focus never moves while a client runs.
        self.xserver.xdotool("windowfocus", "--sync", str(self.window))

    def _window_in_log(self):
        try:
            return re.search(r"x11 output \d+x\d+, window id (\d+)", self.log.read_text())
        except FileNotFoundError:
            return None

    def _pixel(self, x, y):
        raw = subprocess.run(["import", "-window", str(self.window), "-crop",
                              "1x1+%d+%d" % (x, y), "-depth", "8", "rgb:-"],
                             env=self.xserver.env(), stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=WAIT_LIMIT).stdout
        return tuple(raw[:3])

    def __exit__(self, *exc):
        if getattr(self, "process", None) is not None and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(WAIT_LIMIT)
        self.xserver.__exit__()
        if getattr(self, "runtime", None) is not None:
            shutil.rmtree(self.runtime, ignore_errors=True)

    def env(self, **extra):
        """The environment of a program in a Wayland desktop session on this compositor."""
        env = session_env(self.runtime, "wayland")
        if self.announce:
            env["WAYLAND_DISPLAY"] = self.socket
        env["GALLIUM_DRIVER"] = "llvmpipe"
        if self.glfw_folder is not None:
            env["LD_LIBRARY_PATH"] = os.pathsep.join(
                [str(self.glfw_folder)] + [p for p in [env.get("LD_LIBRARY_PATH")] if p])
        env.update({k: str(v) for k, v in extra.items()})
        return env

    @property
    def display(self):
        return self.socket

    def find_window(self):
        """Where the client's picture is inside Weston's window, as (x, y, width, height),
        once it shows; or None. The desktop is not black, and the shell's and GLFW's
        window frames are not either, so the picture is where long runs of black are."""
        scratch = self.runtime / "find.png"
        self._capture(scratch)
        return _black_area(read_picture(scratch))

    def _capture(self, path):
        subprocess.run(["import", "-window", str(self.window), str(path)],
                       env=self.xserver.env(), check=True, timeout=WAIT_LIMIT)

    def press(self, *keys):
        """Presses and releases each key on Weston's X11 window, which holds the X
        keyboard focus; Weston hands the keys to the client its shell activated."""
        self.xserver.xdotool("key", "--delay", "0", *keys)

    def screenshot(self, window, path):
        """The client's picture: Weston's window cropped to the area find_window gave."""
        whole = self.runtime / "whole.png"
        self._capture(whole)
        x, y, width, height = window
        subprocess.run(["convert", str(whole), "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                        "+repage", str(path)], check=True, timeout=WAIT_LIMIT)


# Shorter runs of black can be in the shell's pointer, never across a picture's row.
LONG_BLACK_RUN = 200


def _black_area(picture):
    """The smallest rectangle holding every run of at least LONG_BLACK_RUN black pixels."""
    left = top = right = bottom = None
    black = b"\x00\x00\x00"
    for y, row in enumerate(picture.rows):
        x = 0
        while x < picture.width:
            if row[3 * x:3 * x + 3] != black:
                x += 1
                continue
            start = x
            while x < picture.width and row[3 * x:3 * x + 3] == black:
                x += 1
            if x - start >= LONG_BLACK_RUN:
                left = start if left is None else min(left, start)
                right = x if right is None else max(right, x)
                top = y if top is None else top
                bottom = y + 1
    return None if left is None else (left, top, right - left, bottom - top)


def install(prefix):
    """Installs the build into prefix with cmake --install."""
    subprocess.run([CMAKE, "--install", str(BUILD), "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL, timeout=WAIT_LIMIT)


@dataclass
class Picture:
    width: int
    height: int
    rows: list  # one bytes object of 3 * width RGB bytes per row, top row first

    def pixels(self):
        """Every pixel as an (r, g, b) tuple, row by row."""
        return [tuple(row[i:i + 3]) for row in self.rows for i in range(0, 3 * self.width, 3)]

    def differing_pixels(self, other):
        return sum(mine[i:i + 3] != theirs[i:i + 3]
                   for mine, theirs in zip(self.rows, other.rows) if mine != theirs
                   for i in range(0, 3 * self.width, 3))


def read_picture(path):
    size = subprocess.run(["identify", "-format", "%w %h", str(path)], check=True,
                          stdout=subprocess.PIPE, text=True).stdout
    width, height = map(int, size.split())
    raw = subprocess.run(["convert", str(path), "-depth", "8", "rgb:-"], check=True,
                         stdout=subprocess.PIPE).stdout
    return Picture(width, height, [raw[3 * width * y:3 * width * (y + 1)] for y in range(height)])


def write_picture(picture, path):
    subprocess.run(["convert", "-size", "%dx%d" % (picture.width, picture.height), "-depth", "8",
                    "rgb:-", str(path)], input=b"".join(picture.rows), check=True)


# The picture the program is meant to show, also the one the README opens with.
# scripts/update-picture makes it anew when the picture is meant to change.
REFERENCE_PICTURE = REPO / "docs/korvale.png"
# Where a failed comparison leaves its difference image and the screenshot.
PICTURE_DIFFERENCES = BUILD / "picture-differences"

# When a screenshot is the reference picture: every channel of every pixel lies
# within CHANNEL_TOLERANCE of the values that channel takes in the reference's
# 3 x 3 block around the same pixel.
# - Inside a face the block is one colour, so the pixel is that colour to within
#   2 levels: llvmpipe on another processor or in another Mesa release may round
#   the lighting by a level or two.
# - On an edge the block holds the colours that meet there, so the pixel may be
#   any mix of them: Mesa releases cover the 4 samples of an edge pixel
#   differently (Mesa 25 moves 684 edge pixels of Mesa 22's picture by up to 108
#   levels), which amounts to an edge moved by at most one pixel.
# A wrong light, a wrong corner or faces lit at the wrong point recolour whole
# faces or move edges by more than a pixel: thousands of pixels break the rule.
CHANNEL_TOLERANCE = 2


def pixels_off_the_picture(ours, reference):
    """(x, y) of every pixel of ours that breaks the rule above against reference (two
    Pictures of one size)."""
    tolerance = CHANNEL_TOLERANCE
    off = []
    for y, (row, same_place) in enumerate(zip(ours.rows, reference.rows)):
        if row == same_place:
            continue
        block_rows = reference.rows[max(0, y - 1):y + 2]
        for i in range(0, 3 * ours.width, 3):
            if all(abs(row[i + c] - same_place[i + c]) <= tolerance for c in range(3)):
                continue
            first, last = max(0, i - 3), min(3 * ours.width, i + 6)
            for c in range(3):
                block = [r[j + c] for r in block_rows for j in range(first, last, 3)]
                if not min(block) - tolerance <= row[i + c] <= max(block) + tolerance:
                    off.append((i // 3, y))
                    break
    return off


def check_picture(ours, name, reference_path=REFERENCE_PICTURE):
    """Fails unless ours (a Picture) is the reference picture by the rule above. The
    failure names a difference image: the reference dimmed to a quarter, each pixel that
    breaks the rule in pure green; the screenshot is saved beside it."""
    reference = read_picture(reference_path)
    if (ours.width, ours.height) != (reference.width, reference.height):
        raise AssertionError("the screenshot is %d x %d, %s is %d x %d"
                             % (ours.width, ours.height, reference_path.name, reference.width,
                                reference.height))
    off = pixels_off_the_picture(ours, reference)
    if not off:
        return
    rows = [bytearray(b // 4 for b in row) for row in reference.rows]
    for x, y in off:
        rows[y][3 * x:3 * x + 3] = b"\x00\xff\x00"
    PICTURE_DIFFERENCES.mkdir(parents=True, exist_ok=True)
    handle, difference = tempfile.mkstemp(prefix=name + "-", suffix="-difference.png",
                                          dir=PICTURE_DIFFERENCES)
    os.close(handle)
    difference = Path(difference)
    write_picture(Picture(reference.width, reference.height, [bytes(r) for r in rows]),
                  difference)
    screenshot = difference.with_name(difference.name.replace("-difference", "-screenshot"))
    write_picture(ours, screenshot)
    xs = [x for x, _ in off]
    ys = [y for _, y in off]
    raise AssertionError(
        "%d pixels are off %s (more than %d levels outside the colours of the reference's "
        "3 x 3 block around them), within x %d-%d, y %d-%d; difference image: %s "
        "(off pixels in green), screenshot: %s"
        % (len(off), reference_path.name, CHANNEL_TOLERANCE, min(xs), max(xs), min(ys),
           max(ys), difference, screenshot))


@dataclass
class Result:
    status: int
    stdout: str
    stderr: str
    glfw_calls: list
    gl_calls: list


class Run:
    """One run of korvale, optionally traced by apitrace and logged by the GLFW call logger."""

    def __init__(self, xserver, trace=False, log_glfw=False, env=None, stdin=subprocess.DEVNULL,
                 preload=(), command=None, cwd=REPO, popen_options=None, stdout=None,
                 stderr=None):
        self.scratch = Path(tempfile.mkdtemp(prefix="korvale-run-"))
        self.trace_path = self.scratch / "korvale.trace" if trace else None
        self.glfw_log = self.scratch / "glfw.log" if log_glfw else None
        extra = dict(env or {})
        preloads = [str(p) for p in preload]
        if os.environ.get("KORVALE_KEEP_LOADED"):
            # Sanitized builds: keeps the GL driver loaded until the leak check.
            preloads.append(os.environ["KORVALE_KEEP_LOADED"])
        if trace:
            # GLFW 3.4's GLX calls, which apitrace would not see otherwise.
            preloads.append(str(GLX_THROUGH_LIBGL))
        if log_glfw:
            preloads.append(str(GLFW_CALL_LOG))
            extra["KORVALE_GLFW_LOG"] = self.glfw_log
        if preloads:
            extra["LD_PRELOAD"] = ":".join(preloads)
        environment = xserver.env(**extra) if xserver else _without_display(self.scratch, extra)
        argv = [str(command or KORVALE)]
        if trace:
            argv = ["apitrace", "trace", "--output", str(self.trace_path), *argv]
        self.stdout_path = self.scratch / "stdout"
        self.stderr_path = self.scratch / "stderr"
        # A stream given here (a pipe, say) replaces the file; the file stays empty.
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(argv, cwd=cwd, env=environment, stdin=stdin,
                                            stdout=out if stdout is None else stdout,
                                            stderr=err if stderr is None else stderr,
                                            **(popen_options or {}))

    def wait_for_window(self, xserver):
        """The id of korvale's window, once it is visible."""
        return wait_until(xserver.find_window, "window", self.process)

    def swaps(self):
        """How many buffer swaps the program has begun, from the GLFW call log."""
        try:
            return self.glfw_log.read_text().count("glfwSwapBuffers(window)\n")
        except FileNotFoundError:  # the program has not started GLFW yet
            return 0

    def wait_for_swaps(self, count):
        """Waits until the program has begun its count-th buffer swap, so that count - 1
        frames are on screen."""
        assert self.glfw_log, "swaps are counted in the GLFW call log: Run(log_glfw=True)"
        wait_until(lambda: self.swaps() >= count,
                   "swap number %d" % count, self.process)

    def wait_for_stderr(self, text):
        wait_until(lambda: text in self.stderr_path.read_text(errors="replace"),
                   repr(text) + " on standard error", self.process)

    def wait_until_reading_standard_input(self):
        """Waits until the program's main thread is blocked in read() on descriptor 0."""
        # System call numbers differ from one processor to another: this one's, from a
        # helper built for it.
        read = subprocess.run([str(READ_SYSCALL)], check=True, stdout=subprocess.PIPE,
                              text=True, timeout=WAIT_LIMIT).stdout.strip()

        def reading():
            try:
                call = Path("/proc/%d/syscall" % self.process.pid).read_text().split()
            except OSError:
                return False
            return call[:2] == [read, "0x0"]  # the call, then its first argument: the fd
        wait_until(reading, "read of standard input", self.process)

    def finish(self, timeout=WAIT_LIMIT):
        if self.process.stdin:
            self.process.stdin.close()
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("korvale did not end within %d s" % timeout)
        glfw_calls = self.glfw_log.read_text().splitlines() if self.glfw_log else []
        gl_calls = dump_calls(self.trace_path) if self.trace_path else []
        stderr = SANITIZER_ALLOCATION_WARNING.sub("", self.stderr_path.read_text(errors="replace"))
        result = Result(status, self.stdout_path.read_text(errors="replace"), stderr, glfw_calls,
                        gl_calls)
        shutil.rmtree(self.scratch, ignore_errors=True)
        return result


# Sanitized builds let a huge malloc return null, as the C library does, but
# say so on standard error; that line is the sanitizer's, not the program's.
SANITIZER_ALLOCATION_WARNING = re.compile(
    r"^==\d+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes\n", re.MULTILINE)


def session_env(runtime, session_type):
    """This process's environment as a login session of that type gives it to a program: its
    own runtime folder (mode 0700, as logind makes it) and no display of any kind. Without
    them GLFW 3.4 tries Wayland first, and libwayland complains on standard error about the
    runtime folder, which a real session always has."""
    runtime = Path(runtime)
    runtime.mkdir(mode=0o700, exist_ok=True)
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"):
        env.pop(name, None)
    env["XDG_RUNTIME_DIR"] = str(runtime)
    env["XDG_SESSION_TYPE"] = session_type
    return env


def _without_display(scratch, extra):
    """A console login's environment: a session, but no display."""
    env = session_env(scratch / "runtime", "tty")
    env.update({k: str(v) for k, v in extra.items()})
    return env


@dataclass
class Call:
    number: int
    name: str
    arguments: str  # as apitrace dump prints them (floats to 7 digits)
    values: dict    # the recorded values themselves, floats exact
    result: str     # what the call returned, as apitrace dump prints it, or ""

    def __str__(self):
        return "%s(%s)" % (self.name, self.arguments)


CALL_START = re.compile(r"^(\d+) (\w+)\(")
CALL_LINE = re.compile(r"^(\d+) (\w+)\((.*)\)( = .*)?$", re.DOTALL)


def dump_calls(trace_path):
    """Every call apitrace recorded, in order, leaving out the ones it marks as fake."""
    dump = subprocess.run(["apitrace", "dump", "--color=never", str(trace_path)], check=True,
                          stdout=subprocess.PIPE, text=True, errors="replace").stdout
    entries = []
    for line in dump.splitlines():
        if CALL_START.match(line):
            entries.append(line)
        elif entries and line:
            entries[-1] += "\n" + line  # a string argument that spans lines
    values = recorded_values(trace_path)
    calls = []
    for entry in entries:
        if entry.endswith("// fake"):
            continue
        match = CALL_LINE.match(entry)
        if match:
            number = int(match.group(1))
            calls.append(Call(number, match.group(2), match.group(3), values.get(number, {}),
                              (match.group(4) or "")[3:]))
    return calls


class _Recorded:
    """Stands in for the classes apitrace's pickles name (pointers, enums, ...)."""

    def __init__(self, *arguments):
        self.arguments = arguments

    def __setstate__(self, state):
        self.state = state


class _Unpickler(pickle.Unpickler):
    def find_class(self, module, name):
        return type(name, (_Recorded,), {})


def recorded_values(trace_path):
    """Argument values of every call by call number, from apitrace's pickle output, in
    which a float argument is the recorded float itself rather than seven digits of it."""
    pickled = subprocess.run(["apitrace", "pickle", str(trace_path)], check=True,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    stream = io.BytesIO(pickled)
    unpickler = _Unpickler(stream)
    values = {}
    while stream.tell() < len(pickled):
        number, _name, arguments = unpickler.load()[:3]
        values[number] = dict(arguments)
    return values


# GLEW asks the driver for its version and extensions inside glewInit.
GLEW_PROBES = {"glGetString", "glGetStringi", "glGetIntegerv", "glGetError"}


def program_calls(calls):
    """The GL calls of the program itself: from the first call after glewInit's probing
    (which follows the program's own glXMakeCurrent) to the end, leaving out GLX."""
    last_make_current = max(i for i, c in enumerate(calls)
                            if c.name == "glXMakeCurrent" and "ctx = NULL" not in c.arguments
                            and i < _index_of_clear_colour(calls))
    own = []
    for call in calls[last_make_current + 1:]:
        if not own and call.name in GLEW_PROBES:
            continue
        own.append(call)
    return own


def _index_of_clear_colour(calls):
    found = [i for i, c in enumerate(calls) if c.name == "glClearColor"]
    return found[0] if found else len(calls)


def frames(calls):
    """The program's calls split at each buffer swap: one list per frame, the swap last."""
    result, current = [], None
    for call in program_calls(calls):
        if call.name == "glClear":
            current = []
        if current is not None:
            current.append(call)
        if call.name == "glXSwapBuffers" and current is not None:
            result.append(current)
            current = None
    return result
