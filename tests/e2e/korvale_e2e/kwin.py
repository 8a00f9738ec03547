"""KDE's compositor, KWin, as a desktop the program runs on (a desktop as the
openbox module describes one)."""

import shutil
import subprocess

from .dbus_session import DBusSession
from .processes import wait_until
from .session_compositor import SessionCompositor
from .sessions import wayland_env
from .skips import missing_commands
from .wayland_input import FakeInput


class KWin(SessionCompositor):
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

    PREFIX = "korvale-kwin-"
    socket = "korvale-kwin"

    @classmethod
    def unavailable(cls):
        return missing_commands("kwin_wayland", "dbus-daemon")

    def _start(self):
        self.bus = DBusSession(self.runtime).__enter__()
        program = self.scratch / "bin/kwin_wayland"
        program.parent.mkdir()
        shutil.copyfile(shutil.which("kwin_wayland"), program)  # without extended attributes
        program.chmod(0o755)
        folders = self._session_folders()
        env = wayland_env(self.runtime, None, DBUS_SESSION_BUS_ADDRESS=self.bus.address,
                          KWIN_WAYLAND_NO_PERMISSION_CHECKS=1, **folders)
        with open(self.scratch / "kwin.log", "wb") as log:
            self.process = subprocess.Popen(
                [str(program), "--virtual", "--no-lockscreen", "--socket", self.socket,
                 "--width", "1024", "--height", "768"],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        wait_until((self.runtime / self.socket).exists, "KWin's socket", self.process)
        self.keyboard = FakeInput(self.runtime / self.socket)

    def picture(self, run):
        return run.back_buffer()
