"""What the compositors of the desktop tests (sway, mutter, KWin) share: a
scratch folder that holds the session's runtime folder, a start that cleans up
after itself when it fails, the program's environment, key presses and the
compositor's death."""

import shutil
import tempfile
from pathlib import Path

from .facts import WAIT_LIMIT, WINDOW_SIZE
from .processes import stop_process
from .sessions import wayland_env


class SessionCompositor:
    """A Wayland compositor as the desktop tests use it (a desktop as the openbox module
    describes one). A subclass names its scratch folder's PREFIX and starts the compositor
    in _start, setting process, socket and keyboard (and bus, when it has a D-Bus session
    of its own); the runtime folder is a folder of the scratch folder's unless the
    subclass places it elsewhere in _make_runtime."""

    PREFIX = "korvale-compositor-"
    scale = 1
    window_pixels = WINDOW_SIZE

    def __init__(self, glfw_folder=None):
        self.glfw_folder = glfw_folder

    def __enter__(self):
        self.process = self.keyboard = self.bus = None
        self.scratch = Path(tempfile.mkdtemp(prefix=self.PREFIX))  # mode 0700
        self.runtime = self._make_runtime()
        try:
            self._start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _make_runtime(self):
        runtime = self.scratch / "runtime"
        runtime.mkdir(mode=0o700)
        return runtime

    def _session_folders(self):
        """A home and settings of the session's own, in the scratch folder."""
        return {name: self.scratch / name.lower()
                for name in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME")}

    def __exit__(self, *exc):
        if self.keyboard is not None:
            self.keyboard.close()
        if self.process is not None:
            stop_process(self.process)
        if self.bus is not None:
            self.bus.__exit__()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def env(self, **extra):
        return wayland_env(self.runtime, self.socket, self.glfw_folder, **extra)

    @property
    def display(self):
        return self.socket

    def press(self, *keys):
        self.keyboard.press(*keys)

    def kill(self):
        self.process.kill()
        self.process.wait(WAIT_LIMIT)
