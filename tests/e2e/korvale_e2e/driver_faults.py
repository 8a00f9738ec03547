"""Faults of a GL driver's own that keep a case from running on it: each names
the driver, the first Mesa release seen without it, and what was seen. A case
that meets one skips on that driver alone, with what was seen as its reason;
on every other driver, and on a release that has mended it, the case runs. A
fault of the program is never one of these."""

import re
from dataclasses import dataclass
from functools import cache

from .processes import DRIVER, Run
from .xserver import XServer


@dataclass(frozen=True)
class DriverFault:
    driver: str
    # The first Mesa release, (major, minor), seen without the fault; None while every
    # release tried has it.
    mended_in: tuple
    seen: str

    def reason(self):
        """Why a case that meets this fault skips here, or None where it runs."""
        if DRIVER != self.driver:
            return None
        release = mesa_release()
        if self.mended_in is not None and release >= self.mended_in:
            return None
        return "%s on Mesa %d.%d: %s" % (self.driver, *release, self.seen)


@cache
def mesa_release():
    """The Mesa release the program's context comes from, (major, minor), from the version
    string of a context the program made (on a private X screen, ended once it is made)."""
    with XServer() as x, Run(x, log_glfw=True,
                             env={"KORVALE_AT_START": "kill -KILL $PPID"}) as run:
        run.finish()
        version = run.renderer_log.read_text().splitlines()[1]
    found = re.search(r"\bMesa (\d+)\.(\d+)", version)
    if not found:
        raise LookupError("no Mesa release in the context's version %r" % version)
    return int(found.group(1)), int(found.group(2))


# zink on Wayland: when the compositor goes while a buffer swap is under way, the
# swap never returns (Mesa 22.3: lavapipe's window-system code makes swapchain
# images again and again, the process running all the while) or the process dies of
# SIGSEGV there. Mesa 22.3: 8 of 15 runs killing KWin after two frames, and every
# run of a swap waiting for a compositor that then goes. Mesa 26.1.6: 3 of 6 runs
# killing Weston right before the second swap died of SIGSEGV, in lavapipe's Wayland
# presentation (glfwSwapBuffers, Mesa's EGL, kopperSwapBuffersWithDamage, dri_flush,
# libvulkan_lvp.so, wl_proxy_set_queue), and so did a run under Weston at scale 2.
# Mesa 25.0 passed each case 15 times out of 15, too few runs to call it mended.
ZINK_SWAP_WITH_THE_COMPOSITOR_GONE = DriverFault(
    "zink", None,
    "once the compositor goes while its buffer swap on Wayland runs, the swap never "
    "returns (lavapipe makes swapchain images again and again) or the process dies of "
    "SIGSEGV in lavapipe's Wayland presentation (wl_proxy_set_queue)")

# zink on Wayland, after the window's framebuffer changes size (sway tiles the window;
# an output at scale 2 doubles it): in Mesa 22.3 the next buffer swap spins for good,
# making swapchain images again and again (every run under sway and under Weston at
# scale 2); in Mesa 25.0 lavapipe corrupts its heap, and the run dies of SIGSEGV or
# SIGABRT ("free(): invalid next size (fast)"), in a lavapipe thread or at
# glfwTerminate (under sway 4 of 15 runs at scale 1, 9 of 15 at scale 2). Mesa 26.1
# passed 15 runs out of 15 on each.
ZINK_FRAMEBUFFER_RESIZED = DriverFault(
    "zink", (26, 1),
    "on Wayland, once the window's framebuffer changes size, its buffer swap spins for "
    "good (Mesa 22.3: lavapipe makes swapchain images again and again) or lavapipe "
    "corrupts its heap and the run dies of SIGSEGV or SIGABRT (Mesa 25.0)")
