"""A private Xvfb screen (XServer), as xvfb_arguments in scripts/settings.sh
sets it up: a context manager that ends the server and removes its folder on
the way out, whatever the outcome. Like every display the tests run the program
on, it gives a program's environment (env), names its display (display), finds
the program's window (find_window), presses keys on it (press) and takes its
picture (screenshot)."""

import os
import select
import shutil
import subprocess
import tempfile
from pathlib import Path

from .facts import KEY_POINT, SETTINGS, WAIT_LIMIT
from .pictures import capture
from .processes import stop_process
from .sessions import x11_env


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
        return x11_env(self.scratch / "runtime", self.display, **extra)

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
