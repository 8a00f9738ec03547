"""Korvale on a real desktop: Openbox, the window manager from Debian, manages
the private Xvfb screen, and real clients drive it as a user's panel or
keyboard shortcuts would: wmctrl closes, restores and resizes the window
through the manager, xdotool asks the manager to iconify it."""

import shutil
import subprocess
import unittest

from korvale_e2e.facts import WAIT_LIMIT, glfw
from korvale_e2e.openbox import Openbox
from korvale_e2e.pictures import anchored_bottom_left, differing_pixels
from korvale_e2e.processes import Run, wait_until
from korvale_e2e.traces import frames, program_calls

# What the README promises: one 800 x 450 window titled "Korvale".
TITLE = "Korvale"
WIDTH, HEIGHT = 800, 450

TOOLS = ("openbox", "wmctrl", "xprop", "xwininfo")
MISSING = [tool for tool in TOOLS if shutil.which(tool) is None]


def run_tool(x, *argv, check=True):
    return subprocess.run(argv, env=x.env(), check=check, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=WAIT_LIMIT)


@unittest.skipIf(MISSING, "not installed: %s (scripts/setup installs them)" % ", ".join(MISSING))
class UnderOpenbox(unittest.TestCase):

    def setUp(self):
        self.desktop = self.enterContext(Openbox())
        self.x = self.desktop.x

    def start(self, **options):
        """Starts korvale, GL errors logged at every swap, and waits for its window
        and its first frames."""
        run = self.enterContext(Run(self.x, log_glfw=True, env={"KORVALE_GL_ERRORS": 1},
                                    **options))
        window = run.wait_for_window(self.desktop)
        run.wait_for_swaps(3)
        return run, window

    def managed_windows(self):
        """{window id: (width, height, title)} of the windows the manager lists."""
        listed = {}
        for line in run_tool(self.x, "wmctrl", "-l", "-G").stdout.splitlines():
            identifier, _desktop, _x, _y, width, height, _host, title = line.split(None, 7)
            listed[int(identifier, 16)] = (int(width), int(height), title)
        return listed

    def wm_state(self, window):
        """The ICCCM state the manager gives the window: Normal, Iconic or Withdrawn."""
        described = run_tool(self.x, "xprop", "-id", str(window), "WM_STATE").stdout
        return described.split("window state:")[1].split()[0] if "window state:" in described \
            else None

    def viewable(self, window):
        return "Map State: IsViewable" in run_tool(self.x, "xwininfo", "-id", str(window)).stdout

    def fresh_frames(self, run, count=3):
        """Waits for count more swaps, so that what the window shows was drawn after
        whatever happened before this call."""
        run.wait_for_swaps(run.swaps() + count)

    def shown_size(self, window):
        """The size of a screenshot of the window: the part of it that shows, or None
        when import gets none. While Openbox animates a restore, import can fail once
        (seen on Debian 13 with every core busy); the caller's wait keeps looking."""
        try:
            height, width = self.x.screenshot(window).shape[:2]
        except subprocess.CalledProcessError:
            return None
        return width, height

    def assert_same_picture(self, actual, expected):
        self.assertEqual(actual.shape, expected.shape)
        differing = differing_pixels(actual, expected)
        self.assertEqual(differing, 0, "%d pixels differ" % differing)

    def close_through_the_manager(self, run):
        run_tool(self.x, "wmctrl", "-c", TITLE)
        result = run.finish()
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual([line for line in result.glfw_calls if line.startswith("glGetError")],
                         [])
        return result

    def test_window_has_the_readme_title_and_size_and_is_managed(self):
        run, window = self.start()
        self.assertEqual(self.managed_windows(), {window: (WIDTH, HEIGHT, TITLE)})
        self.assertEqual(self.wm_state(window), "Normal")
        result = self.close_through_the_manager(run)
        self.assertEqual(result.stderr, "")

    def test_closing_through_the_manager_ends_the_run_with_the_usual_tear_down(self):
        run, _ = self.start(trace=True)
        result = self.close_through_the_manager(run)
        self.assertEqual([line for line in result.stderr.splitlines()
                          if not line.startswith("apitrace:")], [])
        # The close request is seen by the exit test after the last frame's poll.
        last_swap = max(i for i, line in enumerate(result.glfw_calls)
                        if line == "glfwSwapBuffers(window)")
        self.assertEqual(result.glfw_calls[last_swap:], [
            "glfwSwapBuffers(window)", "glfwPollEvents()",
            "glfwGetKey(window, %d) = 0" % glfw("GLFW_KEY_Q"),
            "glfwGetKey(window, %d) = 0" % glfw("GLFW_KEY_ESCAPE"),
            "glfwWindowShouldClose(window) = 1",
            "glfwTerminate()"])
        calls = program_calls(result.gl_calls)
        last_gl_swap = max(i for i, c in enumerate(calls) if c.name == "glXSwapBuffers")
        self.assertEqual([c.name for c in calls[last_gl_swap + 1:]], [
            "glDeleteBuffers", "glDeleteProgram", "glDeleteVertexArrays",
            "glXMakeCurrent", "glXDestroyWindow", "glXDestroyContext"])
        self.assertEqual(len(frames(result.gl_calls)),
                         result.glfw_calls.count("glfwSwapBuffers(window)"))

    def test_iconify_and_restore_keep_the_program_running_and_its_picture(self):
        run, window = self.start()
        before = self.x.screenshot(window)

        # An iconify request goes to the manager (ICCCM WM_CHANGE_STATE), which unmaps it.
        run_tool(self.x, "xdotool", "windowminimize", str(window))
        wait_until(lambda: self.wm_state(window) == "Iconic" and not self.viewable(window),
                   "the manager to iconify the window", process=run.process)
        # Activating it through the manager (_NET_ACTIVE_WINDOW) maps it again.
        run_tool(self.x, "wmctrl", "-i", "-a", str(window))
        wait_until(lambda: self.wm_state(window) == "Normal" and self.viewable(window),
                   "the manager to restore the window", process=run.process)
        # Openbox animates the restore: for a moment the window shows through a growing
        # frame, and a screenshot holds only the part inside it, or fails. Frames drawn
        # after that fill the whole window.
        wait_until(lambda: self.shown_size(window) == (WIDTH, HEIGHT),
                   "the whole window to show", process=run.process)

        self.fresh_frames(run)
        self.assert_same_picture(self.x.screenshot(window), before)
        self.assertEqual(self.managed_windows(), {window: (WIDTH, HEIGHT, TITLE)})
        self.close_through_the_manager(run)

    def test_resizing_through_the_manager_keeps_the_viewport_at_the_bottom_left(self):
        # The program never sets a viewport: a window resized to any size shows the
        # 800 x 450 picture from its bottom-left corner, and the original size shows it
        # whole again.
        run, window = self.start()
        before = self.x.screenshot(window)
        for width, height in [(500, 300), (1000, 600), (WIDTH, HEIGHT)]:
            with self.subTest(size="%d x %d" % (width, height)):
                run_tool(self.x, "wmctrl", "-i", "-r", str(window),
                         "-e", "0,-1,-1,%d,%d" % (width, height))
                wait_until(lambda: self.managed_windows().get(window, ())[:2] == (width, height),
                           "the manager to make the window %d x %d" % (width, height),
                           process=run.process)
                self.fresh_frames(run)
                shown = self.x.screenshot(window)
                self.assert_same_picture(shown, anchored_bottom_left(before, width, height))
        self.close_through_the_manager(run)


if __name__ == "__main__":
    unittest.main()
