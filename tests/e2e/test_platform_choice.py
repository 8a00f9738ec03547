"""Which window system the program's GLFW opens when the session offers both, an X
server (DISPLAY: a private Xvfb) and a Wayland compositor (WAYLAND_DISPLAY: a
Weston), for each session type, and when it names neither while a compositor
listens on wayland-0; with each GLFW at hand: the system's, and GLFW 3.3's
Wayland build where scripts/setup unpacked it. Where the window opened is seen
from outside, on the Xvfb or inside Weston's window."""

import subprocess
import sys
import unittest

from korvale_e2e.facts import START_FAILED, WAIT_LIMIT
from korvale_e2e.processes import Run, wait_until
from korvale_e2e.sessions import wayland_env
from korvale_e2e.skips import missing_commands
from korvale_e2e.wayland_glfw import wayland_glfw
from korvale_e2e.weston import Weston
from korvale_e2e.xserver import XServer

# The session types: a desktop's two, a console's, and none at all.
SESSION_TYPES = ["x11", "wayland", "tty", None]

# How the GLFW that a program loads (LD_LIBRARY_PATH and the linker's cache, as for
# the program) describes itself: its version, then the window systems it was built
# for, among other words ("3.3.8 X11 GLX EGL OSMesa ...").
DESCRIBE_GLFW = ("import ctypes; glfw = ctypes.CDLL('libglfw.so.3'); "
                 "glfw.glfwGetVersionString.restype = ctypes.c_char_p; "
                 "print(glfw.glfwGetVersionString().decode())")


def glfw_described(env):
    """The GLFW loaded in that environment: ((major, minor), the window systems it has)."""
    words = subprocess.run([sys.executable, "-c", DESCRIBE_GLFW], env=env, check=True,
                           stdout=subprocess.PIPE, text=True, timeout=WAIT_LIMIT).stdout.split()
    version = tuple(int(number) for number in words[0].split(".")[:2])
    return version, {name.lower() for name in ("X11", "Wayland") if name in words}


def expected_window_system(version, systems, session_type):
    """Where GLFW documents that it opens the window with both DISPLAY and
    WAYLAND_DISPLAY set. GLFW 3.3 is built for one window system and opens that one,
    whatever the session says. GLFW 3.4 and later follow XDG_SESSION_TYPE when it
    names x11 or wayland and that system's variable is set, and otherwise try Wayland
    first, which answers here."""
    if version < (3, 4) or len(systems) == 1:
        (only,) = systems
        return only
    return "x11" if session_type == "x11" else "wayland"


class Session:
    """A session of a given environment, for Run."""

    def __init__(self, env):
        self.environment = env

    def env(self, **extra):
        return {**self.environment, **{name: str(value) for name, value in extra.items()}}


class BothDisplays:
    """A session on both an Xvfb (DISPLAY) and a Weston (WAYLAND_DISPLAY), of the given
    type (None: XDG_SESSION_TYPE unset), with GLFW from glfw_folder when given."""

    def __init__(self, x, weston, session_type, glfw_folder):
        self.x = x
        self.weston = weston
        self.session_type = session_type
        self.glfw_folder = glfw_folder

    def env(self, **extra):
        env = wayland_env(self.weston.runtime, self.weston.socket, self.glfw_folder,
                          DISPLAY=self.x.display, **extra)
        env.pop("XDG_SESSION_TYPE")
        if self.session_type is not None:
            env["XDG_SESSION_TYPE"] = self.session_type
        return env

    def window_system(self):
        """Where the program's window shows, once it shows on either: "x11" or
        "wayland"."""
        if self.x.find_window() is not None:
            return "x11"
        return "wayland" if self.weston.find_window() is not None else None


def glfw_folders():
    """Where each GLFW at hand comes from: None for the system's, then the folder of GLFW
    3.3's Wayland build when the system's has no Wayland and the build is unpacked."""
    wayland_build, _ = wayland_glfw()
    return [None] + ([wayland_build] if wayland_build is not None else [])


@unittest.skipIf(missing_commands("weston"), missing_commands("weston"))
class PlatformChoice(unittest.TestCase):

    def test_window_opens_where_glfw_documents_it(self):
        with XServer() as x, Weston() as weston:
            for folder in glfw_folders():
                for session_type in SESSION_TYPES:
                    session = BothDisplays(x, weston, session_type, folder)
                    version, systems = glfw_described(session.env())
                    expected = expected_window_system(version, systems, session_type)
                    case = "GLFW %d.%d (%s), XDG_SESSION_TYPE %s" % (
                        *version, " and ".join(sorted(systems)),
                        session_type or "unset")
                    with self.subTest(case):
                        with Run(session) as run:
                            opened = wait_until(session.window_system,
                                                "the window on either display", run.process)
                            self.assertEqual(opened, expected)
                            # Seen on one, it is not on the other.
                            other = (weston.find_window() if opened == "x11"
                                     else x.find_window())
                            self.assertIsNone(other)
                        # The next run starts on two empty displays.
                        wait_until(lambda: session.window_system() is None,
                                   "the window to go once the program ended")

    def test_with_no_display_named_glfw_looks_for_wayland_0(self):
        # Neither DISPLAY nor WAYLAND_DISPLAY: libwayland-client tries wayland-0, where a
        # GLFW with Wayland (3.3's Wayland build, 3.4 and later) finds the compositor;
        # GLFW 3.3's X11 build finds no display, and the start fails.
        with Weston(socket="wayland-0", announce=False) as weston:
            for folder in glfw_folders():
                env = wayland_env(weston.runtime, None, folder, XDG_SESSION_TYPE="tty")
                version, systems = glfw_described(env)
                case = "GLFW %d.%d (%s)" % (*version, " and ".join(sorted(systems)))
                with self.subTest(case), Run(Session(env)) as run:
                    if "wayland" in systems:
                        wait_until(weston.find_window, "the window in Weston", run.process)
                    else:
                        self.assertEqual(run.finish().status, START_FAILED)


if __name__ == "__main__":
    unittest.main()
