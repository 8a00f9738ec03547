"""Where a GLFW that runs on Wayland comes from: the one the program links, when
it has the Wayland platform, or Debian 12's libglfw3-wayland, which scripts/setup
test unpacks beside the system's."""

import re
import subprocess
from pathlib import Path

from .facts import KORVALE, REPO, WAIT_LIMIT


def _linked_glfw(program):
    """The GLFW library the program loads, as the dynamic linker finds it."""
    listing = subprocess.run(["ldd", str(program)], stdout=subprocess.PIPE, text=True,
                             timeout=WAIT_LIMIT).stdout
    found = re.search(r"libglfw\.so\.3 => (\S+)", listing)
    return Path(found.group(1)) if found else None


def _has_wayland(library):
    return library is not None and library.is_file() and b"glfwGetWaylandDisplay" in \
        library.read_bytes()


def wayland_glfw_folder():
    """Where scripts/setup test unpacks the Wayland build of GLFW 3.3 (Debian 12's
    libglfw3-wayland) when the system's GLFW is built for X11 alone; it says where. The
    tests load it in place of the system's with LD_LIBRARY_PATH: nothing is replaced."""
    return Path(subprocess.run([str(REPO / "scripts/setup"), "--wayland-glfw-folder"],
                               check=True, stdout=subprocess.PIPE, text=True,
                               timeout=WAIT_LIMIT).stdout.strip())


def wayland_glfw(program=KORVALE):
    """How the program gets a GLFW that runs on Wayland: (folder to put first on
    LD_LIBRARY_PATH or None, None), or (None, why there is none). GLFW 3.4 has both
    platforms and picks Wayland from the session's variables."""
    if _has_wayland(_linked_glfw(program)):
        return None, None
    folder = wayland_glfw_folder()
    if _has_wayland(folder / "libglfw.so.3"):
        return folder, None
    return None, ("no GLFW with Wayland: the system's GLFW is built for X11 alone and there is "
                  "no libglfw3-wayland unpacked in %s (scripts/setup test unpacks it)" % folder)
