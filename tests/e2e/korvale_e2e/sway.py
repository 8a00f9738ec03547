"""sway, the tiling Wayland compositor built on wlroots, as a desktop the
program runs on (a desktop as the openbox module describes one)."""

import io
import os
import pwd
import subprocess

from PIL import Image

from .facts import WAIT_LIMIT
from .pictures import picture_of, pixel
from .processes import wait_until
from .session_compositor import SessionCompositor
from .skips import missing_commands
from .wayland_input import VirtualKeyboard

# Who runs sway when the tests run as root, which sway refuses.
UNPRIVILEGED_USER = "nobody"


class Sway(SessionCompositor):
    """sway on its headless backend, drawing with pixman, with one output of 1280 x 800 at
    the given scale (2560 x 1600 pixels at scale 2), no window borders and a
    non-black background, so that the program's black picture stands out. sway tiles
    the program's window to fill the output, so window_pixels is the output's size;
    the picture is the output's screenshot (grim). Keys come from a virtual keyboard
    that exists from before the program starts.
    NOTE: sway refuses to run as root. Run as root, the tests start it as an
    unprivileged user, in a runtime folder that user owns; the program, still root,
    may use that user's socket."""

    OUTPUT_SIZE = (1280, 800)
    BACKGROUND = (0x33, 0x66, 0x99)

    PREFIX = "korvale-sway-"

    def __init__(self, glfw_folder=None, scale=1):
        super().__init__(glfw_folder)
        self.scale = scale
        self.window_pixels = (self.OUTPUT_SIZE[0] * scale, self.OUTPUT_SIZE[1] * scale)

    @classmethod
    def unavailable(cls):
        return missing_commands("sway", "swaybg", "grim")

    def _make_runtime(self):
        # The scratch folder itself, directly in the temporary folder, so that sway's
        # user can reach it.
        return self.scratch

    def _start(self):
        config = self.runtime / "config"
        config.write_text(
            "xwayland disable\ndefault_border none\ndefault_floating_border none\n"
            "output * bg #%02x%02x%02x solid_color\n" % self.BACKGROUND +
            "output HEADLESS-1 mode %dx%d scale %d\n" % (*self.window_pixels, self.scale))
        user = {}
        if os.getuid() == 0:
            account = pwd.getpwnam(UNPRIVILEGED_USER)
            os.chown(self.runtime, account.pw_uid, account.pw_gid)
            user = {"user": account.pw_uid, "group": account.pw_gid, "extra_groups": []}
        env = {"PATH": os.environ["PATH"], "HOME": str(self.runtime),
               "XDG_RUNTIME_DIR": str(self.runtime), "WLR_BACKENDS": "headless",
               "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
        with open(self.runtime / "sway.log", "wb") as log:
            self.process = subprocess.Popen(["sway", "-c", str(config)], env=env,
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                            **user)
        self.socket = wait_until(self._socket, "sway's socket", self.process)
        self.keyboard = VirtualKeyboard(self.runtime / self.socket)
        wait_until(lambda: pixel(self._capture(), 0, 0) == self.BACKGROUND,
                   "sway's background", self.process)

    def _socket(self):
        names = [p.name for p in self.runtime.glob("wayland-*") if p.suffix != ".lock"]
        return names[0] if names else None

    def _capture(self):
        png = subprocess.run(["grim", "-"], env=self.env(), check=True,
                             stdout=subprocess.PIPE, timeout=WAIT_LIMIT).stdout
        return picture_of(Image.open(io.BytesIO(png)))

    def picture(self, run):
        return self._capture()
