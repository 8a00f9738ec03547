"""A D-Bus session bus of a desktop's own."""

import os
import select
import subprocess
from pathlib import Path

from .facts import WAIT_LIMIT
from .processes import stop_process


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
