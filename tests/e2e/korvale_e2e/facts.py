"""What the end-to-end tests take as given, each read from its one home: the
build's files, scripts/settings.sh, the exit statuses of dist/exit-statuses,
the program's window size (the README), GLFW's and GLEW's installed headers,
and what a normal run prints (docs/behaviour.md)."""

import os
import re
import shlex
from functools import cache
from pathlib import Path

REPO = Path(__file__).resolve().parents[3]
BUILD = Path(os.environ.get("KORVALE_BUILD", REPO / "build"))
KORVALE = Path(os.environ.get("KORVALE", BUILD / "korvale"))
GLFW_CALL_LOG = Path(os.environ.get("GLFW_CALL_LOG", BUILD / "tests/libglfw_call_log.so"))
BACK_BUFFER = Path(os.environ.get("BACK_BUFFER", BUILD / "tests/libback_buffer.so"))
GLEW_INIT_FAILS = Path(os.environ.get("GLEW_INIT_FAILS", BUILD / "tests/libglew_init_fails.so"))
GLX_THROUGH_LIBGL = Path(os.environ.get("GLX_THROUGH_LIBGL",
                                        BUILD / "tests/libglx_through_libgl.so"))
REQUEST_CLOSE = Path(os.environ.get("REQUEST_CLOSE", BUILD / "tests/request_close"))
DESTROY_WINDOW = Path(os.environ.get("DESTROY_WINDOW", BUILD / "tests/destroy_window"))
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


def cpp_constant(name, *paths):
    """The value of `name = value;` as the first of the C++ files at paths (relative to the
    repository) that defines it writes it."""
    for path in paths:
        try:
            text = (REPO / path).read_text()
        except FileNotFoundError:
            continue
        match = re.search(r"\b%s =\s*([^;]+);" % name, text)
        if match:
            return match.group(1)
    raise LookupError("no %s in %s" % (name, ", ".join(paths)))


def _documented_window_size():
    """The window's size in screen coordinates as the README promises it ("one 800 × 450
    window"): the contract the tests hold the program to, not the program's own constants."""
    text = (REPO / "README.md").read_text()
    match = re.search(r"\bone (\d+) × (\d+) window\b", text)
    if not match:
        raise LookupError("README.md states no window size")
    return int(match.group(1)), int(match.group(2))


# The program's window in its own units (screen coordinates), as it opens.
WINDOW_SIZE = _documented_window_size()


def _documented_point(words):
    """The point or colour the README gives right after these words: "(1, 0.5, 0.31)"."""
    text = " ".join((REPO / "README.md").read_text().split())
    match = re.search(re.escape(words) + r" \(([-\d.]+), ([-\d.]+), ([-\d.]+)\)", text)
    if not match:
        raise LookupError("README.md gives no %s" % words)
    return tuple(float(value) for value in match.groups())


# The scene as the README describes it: the contract the tests hold the program's
# uniforms and picture to, not the program's own constants. A white light is (1, 1, 1).
CAMERA_POSITION = _documented_point("a fixed camera at")
LIGHT_POSITION = _documented_point("a white light at")
LIGHT_COLOUR = (1.0, 1.0, 1.0)
OBJECT_COLOUR = _documented_point("the object colour")


def _exit_statuses():
    """dist/exit-statuses, the one list of the program's exit statuses: each status and
    what it means."""
    lines = (REPO / "dist/exit-statuses").read_text().splitlines()
    return {int(status): meaning
            for status, meaning in (line.split(" ", 1) for line in lines if line[:1].isdigit())}


EXIT_STATUSES = _exit_statuses()


def exit_status(words):
    """The one status whose meaning in dist/exit-statuses holds these words. The tests
    expect the statuses of the contract, never the program's own constants."""
    found = [status for status, meaning in EXIT_STATUSES.items() if words in meaning]
    if len(found) != 1:
        raise LookupError("%d exit statuses mean %r" % (len(found), words))
    return found[0]


OPEN_FAILED = exit_status("file could not be opened")
NO_MEMORY = exit_status("no memory")
READ_FAILED = exit_status("could not be read whole")
START_FAILED = exit_status("start-up failed")
DISPLAY_LOST = exit_status("connection to the display")
X_ERROR = exit_status("reported an error")


def _cached_path(name):
    """A path the build's CMake cache holds under that name."""
    for line in (BUILD / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return Path(line.split("=", 1)[1])
    raise LookupError("no %s in %s" % (name, BUILD / "CMakeCache.txt"))


@cache
def _header_constants(header):
    """Every `#define NAME value` of a C header whose value is an integer, or the name of
    another such definition."""
    written = dict(re.findall(r"^#define[ \t]+(\w+)[ \t]+(\w+)", header.read_text(),
                              re.MULTILINE))
    values = {}
    for name, value in written.items():
        for _ in range(len(written)):  # a name for a name, as far as it goes
            if value not in written:
                break
            value = written[value]
        try:
            values[name] = int(value, 0)
        except ValueError:
            pass
    return values


def glfw(name):
    """A constant of the GLFW the program is built with (GLFW_KEY_Q), from its header."""
    return _header_constants(_cached_path("KORVALE_GLFW_HEADER"))[name]


def glew(name):
    """A constant of the GLEW the program is built with, from its header."""
    return _header_constants(_cached_path("KORVALE_GLEW_HEADER"))[name]


VERTEX = (REPO / "src/shader.vert").read_bytes()
FRAGMENT = (REPO / "src/shader.frag").read_bytes()
LENGTH_LINE = re.compile(r"File length: \d+\n")


def documented_start_lines():
    """The block of lines under "Start lines" in docs/behaviour.md, what a normal start
    prints on standard output: the lines before the length line of each shader file
    (vertex, then fragment), those two, and the lines after them."""
    page = (REPO / "docs/behaviour.md").read_text()
    section = page.split("\n## Start lines\n", 1)[1].split("\n## ", 1)[0]
    lines = section.split("```\n", 2)[1].splitlines(keepends=True)
    lengths = [number for number, line in enumerate(lines) if LENGTH_LINE.fullmatch(line)]
    if len(lengths) != 2 or lengths[1] != lengths[0] + 1:
        raise LookupError("docs/behaviour.md shows no two File length lines under Start lines")
    return lines[:lengths[0]], lines[lengths[0]:lengths[1] + 1], lines[lengths[1] + 1:]


def length_line(data):
    return "File length: %d\n" % len(data)


# A normal run's lines before the shaders' lengths (the window line), and after
# them (the build lines); and the whole of a normal run, with the lengths of
# the shaders in src/.
_before_lengths, _, _after_lengths = documented_start_lines()
START = "".join(_before_lengths)
BUILD_LINES = "".join(_after_lengths)
NORMAL_RUN = START + length_line(VERTEX) + length_line(FRAGMENT) + BUILD_LINES


def lost_line(server):
    """The line a run that lost its connection to the display of that server ends with."""
    return "Lost the connection to the display [%s].\n" % server.display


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
