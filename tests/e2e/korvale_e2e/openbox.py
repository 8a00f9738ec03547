"""An X11 desktop: the Openbox window manager on a private Xvfb screen. A
desktop (Openbox, Weston, sway, mutter, KWin) is a display as the xserver
module describes one that also gives the window's picture for a run (picture),
the output's scale (scale), the size in pixels it makes the window's
framebuffer (window_pixels), and ends its display server at once (kill)."""

import shutil
import subprocess
import tempfile
from pathlib import Path

from .facts import WAIT_LIMIT, WINDOW_SIZE
from .processes import stop_process, wait_until
from .skips import missing_commands
from .xserver import XServer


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
