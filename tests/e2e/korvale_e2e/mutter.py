"""GNOME's compositor, mutter, as a desktop the program runs on (a desktop as
the openbox module describes one)."""

import subprocess
import warnings

from .dbus_session import DBusSession
from .processes import wait_until
from .session_compositor import SessionCompositor
from .sessions import wayland_env
from .skips import missing_commands
from .wayland_input import KEY_CODES

REMOTE_DESKTOP = "org.gnome.Mutter.RemoteDesktop"


def _gio():
    """GLib's D-Bus client (python3-gi), or None where it is missing."""
    with warnings.catch_warnings():
        # PyGObject's importer is older than Python 3.11's import machinery, which says so.
        warnings.simplefilter("ignore", ImportWarning)
        try:
            from gi.repository import Gio, GLib  # pylint: disable=import-outside-toplevel
        except ImportError:
            return None
    return Gio, GLib


class RemoteDesktopKeyboard:
    """Keys sent through mutter's remote desktop API on its D-Bus, in a session held
    open on one connection (mutter ends a session whose caller leaves the bus).
    NOTE: a headless mutter's seat has no keyboard until the session sends its first
    key, and GLFW binds a keyboard only if the seat has one when its window opens. So
    the session presses Shift once as it starts, which must be before the program."""

    def __init__(self, bus_address, process):
        Gio, GLib = _gio()
        self.variant = GLib.Variant
        self.bus = Gio.DBusConnection.new_for_address_sync(
            bus_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.call_flags = Gio.DBusCallFlags.NONE
        created = wait_until(self._create_session, "mutter's remote desktop on its bus",
                             process)
        self.session = created.unpack()[0]
        self._call(self.session, REMOTE_DESKTOP + ".Session", "Start")
        self.press("Shift_L")

    def _call(self, path, interface, method, arguments=None):
        return self.bus.call_sync(REMOTE_DESKTOP, path, interface, method, arguments, None,
                                  self.call_flags, -1, None)

    def _create_session(self):
        try:
            return self._call("/org/gnome/Mutter/RemoteDesktop", REMOTE_DESKTOP,
                              "CreateSession")
        except Exception:  # GLib.Error: mutter has not taken its name on the bus yet
            return None

    def press(self, *keys):
        for key in keys:
            for pressed in (True, False):
                self._call(self.session, REMOTE_DESKTOP + ".Session", "NotifyKeyboardKeycode",
                           self.variant("(ub)", (KEY_CODES[key], pressed)))

    def close(self):
        self.bus.close_sync(None)


class Mutter(SessionCompositor):
    """mutter without a display of its own (headless) and without X11, with one virtual
    monitor, a D-Bus session of its own and a home, settings and runtime folders in a
    scratch folder. It offers no screenshot without a user's consent, so the picture is
    the program's own back buffer (Run's back_buffer_at)."""

    PREFIX = "korvale-mutter-"
    socket = "korvale-mutter"

    @classmethod
    def unavailable(cls):
        if missing_commands("mutter", "dbus-daemon"):
            return missing_commands("mutter", "dbus-daemon")
        if _gio() is None:
            return ("the tests' Python has no GLib (python3-gi) to send keys through "
                    "mutter's D-Bus (scripts/setup test installs it)")
        return None

    def _start(self):
        self.bus = DBusSession(self.runtime).__enter__()
        folders = self._session_folders()
        env = wayland_env(self.runtime, None, DBUS_SESSION_BUS_ADDRESS=self.bus.address,
                          GSETTINGS_BACKEND="memory", **folders)
        with open(self.scratch / "mutter.log", "wb") as log:
            self.process = subprocess.Popen(
                ["mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                 "1024x768", "--wayland-display=" + self.socket],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        wait_until((self.runtime / self.socket).exists, "mutter's socket", self.process)
        self.keyboard = RemoteDesktopKeyboard(self.bus.address, self.process)

    def picture(self, run):
        return run.back_buffer()
