"""KDE's compositor, KWin, as a desktop the program runs on (the interface of
the servers module)."""

import shutil
import subprocess
import tempfile
from pathlib import Path

from .facts import WAIT_LIMIT
from .processes import stop_process, wait_until
from .servers import WINDOW_SIZE, DBusSession, missing_commands, wayland_env
from .wayland_input import FakeInput


class KWin:
    """kwin_wayland on its virtual backend (no display of its own), one 1024 x 768 output,
    with a D-Bus session of its own and home, settings and runtime folders in a scratch
    folder. It offers no screenshot without a user's consent, so the picture is the
    program's own back buffer (Run's back_buffer_at). Keys come through its fake input
    protocol, which it offers any client when started with
    KWIN_WAYLAND_NO_PERMISSION_CHECKS=1.
    NOTE: Debian installs kwin_wayland with a file capability (Debian 12:
    cap_sys_resource, Debian 13: cap_sys_nice), and a system whose bounding set lacks it
    (a container, a sandbox) refuses to start the file at all. So a copy without the
    capability runs, which KWin needs only to raise its limits and priority. The copy
    keeps the name kwin_wayland: KWin's Qt platform plugin refuses to load into any
    other executable."""

    SOCKET = "korvale-kwin"
    scale = 1
    window_pixels = WINDOW_SIZE

    def __init__(self, glfw_folder=None):
        self.glfw_folder = glfw_folder

    @classmethod
    def unavailable(cls):
        return missing_commands("kwin_wayland", "dbus-daemon")

    def __enter__(self):
        self.scratch = Path(tempfile.mkdtemp(prefix="korvale-kwin-"))
        self.runtime = self.scratch / "runtime"
        self.runtime.mkdir(mode=0o700)
        self.bus = self.process = self.keyboard = None
        try:
            self._start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _start(self):
        self.bus = DBusSession(self.runtime).__enter__()
        program = self.scratch / "bin/kwin_wayland"
        program.parent.mkdir()
        shutil.copyfile(shutil.which("kwin_wayland"), program)  # without extended attributes
        program.chmod(0o755)
        folders = {name: self.scratch / name.lower()
                   for name in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME")}
        env = wayland_env(self.runtime, None, DBUS_SESSION_BUS_ADDRESS=self.bus.address,
                          KWIN_WAYLAND_NO_PERMISSION_CHECKS=1, **folders)
        with open(self.scratch / "kwin.log", "wb") as log:
            self.process = subprocess.Popen(
                [str(program), "--virtual", "--no-lockscreen", "--socket", self.SOCKET,
                 "--width", "1024", "--height", "768"],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        wait_until((self.runtime / self.SOCKET).exists, "KWin's socket", self.process)
        self.keyboard = FakeInput(self.runtime / self.SOCKET)

    def __exit__(self, *exc):
        if self.keyboard is not None:
            self.keyboard.close()
        if self.process is not None:
            stop_process(self.process)
        if self.bus is not None:
            self.bus.__exit__()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def env(self, **extra):
        return wayland_env(self.runtime, self.SOCKET, self.glfw_folder, **extra)

    @property
    def display(self):
        return self.SOCKET

    def press(self, *keys):
        self.keyboard.press(*keys)

    def picture(self, run):
        return run.back_buffer()

    def kill(self):
        self.process.kill()
        self.process.wait(WAIT_LIMIT)
