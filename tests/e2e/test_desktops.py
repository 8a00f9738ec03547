"""Korvale on the desktops people use (DESKTOPS below, which docs/testing.md and
the README list too, held to it here), each desktop started once for all its
checks. On each, the program prints the usual start lines; shows the reference
picture (enlarged by the output's scale), opaque, at its window's bottom-left;
fills its window at scale 2; ends with status 0 on Q and on Escape; and ends
with the lost-display line when the compositor is killed (under Openbox and
XWayland, the program's X server). A desktop that cannot run here (its
compositor, or a GLFW that runs on Wayland, is missing) is skipped with the
reason."""

import re
import unittest

import numpy

from korvale_e2e.driver_faults import ZINK_FRAMEBUFFER_RESIZED, ZINK_SWAP_WITH_THE_COMPOSITOR_GONE
from korvale_e2e.facts import DISPLAY_LOST, NORMAL_RUN, REPO, glfw, lost_line
from korvale_e2e.kwin import KWin
from korvale_e2e.mutter import Mutter
from korvale_e2e.openbox import Openbox
from korvale_e2e.pictures import (anchored_bottom_left, background, check_picture, enlarged,
                                  reference_picture)
from korvale_e2e.processes import Run, wait_until
from korvale_e2e.skips import may_skip
from korvale_e2e.sway import Sway
from korvale_e2e.wayland_glfw import wayland_glfw
from korvale_e2e.weston import Weston, XwaylandOnWeston

GLFW_FOLDER, NO_WAYLAND_GLFW = wayland_glfw()
KEY_Q = glfw("GLFW_KEY_Q")
KEY_ESCAPE = glfw("GLFW_KEY_ESCAPE")
# Where the compositor offers no screenshot, the back buffer handed to it at this
# swap is the picture: two frames are on screen by then.
PICTURE_SWAP = 3
FRAMEBUFFER_SIZE = re.compile(r"(?:glfwGetFramebufferSize\(window\) =|event: framebuffer size) "
                              r"(\d+) x (\d+)$")


def framebuffer_size(run):
    """The latest framebuffer size GLFW gave the program, or None before the first."""
    sizes = [FRAMEBUFFER_SIZE.match(line) for line in run.glfw_calls()]
    sizes = [tuple(int(n) for n in size.groups()) for size in sizes if size]
    return sizes[-1] if sizes else None


def run_ended_by_a_key(desktop, key, picture=False):
    """A run ended by pressing key once the window has the focus: its Result, and with
    picture, the window's picture once frames of the window's final size are on screen."""
    with Run(desktop, log_glfw=True, log_events=True, back_buffer_at=PICTURE_SWAP) as run:
        shown = None
        if picture:
            wait_until(lambda: framebuffer_size(run) == desktop.window_pixels,
                       "a framebuffer of %d x %d" % desktop.window_pixels, run.process)
            run.wait_for_swaps(max(run.swaps(), PICTURE_SWAP) + 2)
            shown = desktop.picture(run)
        run.wait_for_event("window focused")
        desktop.press(key)
        return run.finish(), shown


def run_losing_its_display(desktop):
    """A run whose display (the compositor, or the X server) is killed after two
    frames."""
    with Run(desktop, log_glfw=True) as run:
        run.wait_for_swaps(3)
        desktop.kill()
        return run.finish()


def first_reason(faults):
    """Why the first of those driver faults that is met here keeps a run from running, or
    None."""
    return next(filter(None, (fault.reason() for fault in faults)), None)


def lit_area(picture):
    """(left, top, right, bottom) around the pixels that are not black."""
    ys, xs = numpy.nonzero((picture[:, :, :3] != 0).any(axis=2))
    return int(xs.min()), int(ys.min()), int(xs.max()), int(ys.max())


class Desktop:
    """The checks, on the three runs setUpClass makes on one desktop: one shows its
    picture and is ended with Q, one is ended with Escape, one loses its display.
    kind: the desktop's server class, which says why it cannot run here, if it cannot;
    make: how to make one (see korvale_e2e.openbox for what a desktop offers);
    faults: the driver faults that keep the runs from the desktop, and lost_faults
    those that keep the third run alone (korvale_e2e.driver_faults)."""

    kind = None
    make = None
    faults = ()
    lost_faults = ()

    @classmethod
    def setUpClass(cls):
        reason = cls.kind.unavailable() or first_reason(cls.faults)
        if reason:
            raise unittest.SkipTest(reason)
        cls.lost_skipped = first_reason(cls.lost_faults)
        with cls.make() as desktop:
            cls.display = desktop.display
            cls.scale = desktop.scale
            cls.expected = anchored_bottom_left(enlarged(reference_picture(), desktop.scale),
                                                *desktop.window_pixels)
            cls.ended_by_q, cls.picture = run_ended_by_a_key(desktop, "q", picture=True)
            cls.ended_by_escape, _ = run_ended_by_a_key(desktop, "Escape")
            cls.lost = None if cls.lost_skipped else run_losing_its_display(desktop)

    def test_start_lines(self):
        for result in (self.ended_by_q, self.ended_by_escape):
            self.assertEqual((result.stdout, result.stderr), (NORMAL_RUN, ""))
        if self.lost is not None:
            self.assertEqual(self.lost.stdout, NORMAL_RUN)

    def test_picture_is_the_reference_at_the_output_scale(self):
        check_picture(self.picture[:, :, :3], type(self).__name__, self.expected, self.scale)

    def test_window_is_opaque(self):
        # The back buffer's alpha, where there is one; otherwise the screenshot, away from
        # the faces: black, not the desktop's colour.
        if self.picture.shape[2] == 4:
            see_through = numpy.count_nonzero(self.picture[:, :, 3] != 255)
        else:
            away = background(self.expected, self.scale)
            see_through = numpy.count_nonzero((self.picture[away] != 0).any(axis=1))
        self.assertEqual(see_through, 0, "%d pixels let the desktop through" % see_through)

    def test_picture_fills_the_window_at_the_output_scale(self):
        # At scale 2 the object spans twice the pixels, from the window's bottom-left; a
        # viewport left at the window's size in its own units would draw it in the
        # lower-left quarter of the framebuffer. Its edges may move by a pixel.
        moved = numpy.subtract(lit_area(self.picture), lit_area(self.expected))
        self.assertLessEqual(abs(moved).max(), 1, "the object's edges (left, top, right, "
                             "bottom) moved by %s pixels" % list(moved))

    def test_q_and_escape_end_the_run_with_zero(self):
        self.assertEqual(self.ended_by_q.status, 0)
        self.assertIn("glfwGetKey(window, %d) = 1" % KEY_Q, self.ended_by_q.glfw_calls)
        self.assertEqual(self.ended_by_escape.status, 0)
        self.assertIn("glfwGetKey(window, %d) = 1" % KEY_ESCAPE,
                      self.ended_by_escape.glfw_calls)

    def test_killed_compositor_ends_the_run_with_its_line(self):
        if self.lost_skipped:
            self.skipTest(self.lost_skipped)
        self.assertEqual((self.lost.status, self.lost.stderr), (DISPLAY_LOST, lost_line(self)))
        self.assertNotIn("glfwTerminate()", self.lost.glfw_calls)


@may_skip
class WaylandDesktop(Desktop):
    """A desktop where the program runs on Wayland, which needs a GLFW that does."""

    lost_faults = (ZINK_SWAP_WITH_THE_COMPOSITOR_GONE,)

    @classmethod
    def setUpClass(cls):
        if NO_WAYLAND_GLFW:
            raise unittest.SkipTest(NO_WAYLAND_GLFW)
        super().setUpClass()


class UnderOpenbox(Desktop, unittest.TestCase):
    kind = Openbox
    make = staticmethod(Openbox)


class XwaylandUnderWeston(Desktop, unittest.TestCase):
    kind = XwaylandOnWeston
    make = staticmethod(XwaylandOnWeston)


class UnderWeston(WaylandDesktop, unittest.TestCase):
    kind = Weston
    make = staticmethod(lambda: Weston(GLFW_FOLDER))


class UnderWestonAtScale2(WaylandDesktop, unittest.TestCase):
    kind = Weston
    faults = (ZINK_FRAMEBUFFER_RESIZED,)  # the framebuffer grows to the output's scale
    make = staticmethod(lambda: Weston(GLFW_FOLDER, scale=2))


class UnderSway(WaylandDesktop, unittest.TestCase):
    kind = Sway
    faults = (ZINK_FRAMEBUFFER_RESIZED,)  # sway tiles the window: its framebuffer grows
    make = staticmethod(lambda: Sway(GLFW_FOLDER))


class UnderSwayAtScale2(WaylandDesktop, unittest.TestCase):
    kind = Sway
    faults = (ZINK_FRAMEBUFFER_RESIZED,)  # sway tiles the window: its framebuffer grows
    make = staticmethod(lambda: Sway(GLFW_FOLDER, scale=2))


class UnderMutter(WaylandDesktop, unittest.TestCase):
    kind = Mutter
    make = staticmethod(lambda: Mutter(GLFW_FOLDER))


class UnderKWin(WaylandDesktop, unittest.TestCase):
    kind = KWin
    make = staticmethod(lambda: KWin(GLFW_FOLDER))


# The desktops as the documents name them, with their checks above.
DESKTOPS = [
    ("X11, Openbox", UnderOpenbox),
    ("XWayland under Weston", XwaylandUnderWeston),
    ("Weston, scale 1", UnderWeston),
    ("Weston, scale 2", UnderWestonAtScale2),
    ("sway, scale 1", UnderSway),
    ("sway, scale 2", UnderSwayAtScale2),
    ("GNOME's mutter", UnderMutter),
    ("KDE's KWin", UnderKWin),
]


def documented_desktops(page):
    """The desktops the page's table of desktops names, in its order: each row's first
    cell without its note in parentheses, a row "sway, scale 1 and 2" naming two."""
    lines = (REPO / page).read_text().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("| desktop |"))
    desktops = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        name = re.sub(r" \(.*\)$", "", line.split(" | ")[0][2:])
        both = re.fullmatch(r"(.*, scale )1 and 2", name)
        desktops += [both.group(1) + "1", both.group(1) + "2"] if both else [name]
    return desktops


class DesktopsDocumented(unittest.TestCase):

    def test_documents_list_the_desktops_tested_here(self):
        for page in ("docs/testing.md", "README.md"):
            with self.subTest(page):
                self.assertEqual(documented_desktops(page), [row[0] for row in DESKTOPS])

    def test_every_desktop_here_is_in_the_table(self):
        tested = {checks for checks in globals().values() if isinstance(checks, type)
                  and issubclass(checks, Desktop) and issubclass(checks, unittest.TestCase)}
        self.assertEqual(tested, {row[1] for row in DESKTOPS})


if __name__ == "__main__":
    unittest.main()
