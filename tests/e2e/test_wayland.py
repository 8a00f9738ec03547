"""The real program as a Wayland client, on GLFW's Wayland platform, under Weston
running inside a private Xvfb: it starts and prints as usual, shows the
reference picture, ends with Q or Escape, and reports a compositor that goes
away as a lost display, during start-up and while it renders."""

import shutil
import signal
import unittest
from unittest import mock

import test_scene
from korvale_e2e.facts import DISPLAY_LOST, NORMAL_RUN, WAIT_LIMIT, glew, glfw, lost_line
from korvale_e2e.processes import Run, run_to_its_end
from korvale_e2e.servers import Weston, wayland_glfw
from test_window import after_last_frame

KEY_Q = glfw("GLFW_KEY_Q")
KEY_ESCAPE = glfw("GLFW_KEY_ESCAPE")
# Debian's GLEW loads the GL entry points, then finds no GLX display on a
# Wayland (EGL) context.
GLEW_NO_GLX_DISPLAY = glew("GLEW_ERROR_NO_GLX_DISPLAY")

GLFW_FOLDER, NO_WAYLAND_GLFW = wayland_glfw()
if not shutil.which("weston"):
    NO_WAYLAND = "no Weston: weston is not installed (scripts/setup test installs it)"
else:
    NO_WAYLAND = NO_WAYLAND_GLFW
needs_wayland = unittest.skipIf(NO_WAYLAND is not None, NO_WAYLAND)


def weston():
    return Weston(GLFW_FOLDER)


@needs_wayland
class Keys(unittest.TestCase):

    def test_q_and_escape_end_the_run_with_zero_and_the_usual_tear_down(self):
        for key, last_test in [("q", ["glfwGetKey(window, %d) = 1" % KEY_Q]),
                               ("Escape", ["glfwGetKey(window, %d) = 0" % KEY_Q,
                                           "glfwGetKey(window, %d) = 1" % KEY_ESCAPE])]:
            with self.subTest(key), weston() as w, Run(w, log_glfw=True) as run:
                run.wait_for_window(w)
                run.wait_for_swaps(3)
                w.press(key)
                result = run.finish()
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (0, NORMAL_RUN, ""))
                self.assertEqual(result.glfw_calls[6:14], [
                    'glfwCreateWindow(800, 450, "Korvale", NULL, NULL) = window',
                    "glfwMakeContextCurrent(window)",
                    "glewInit() = %d [glewExperimental=1]" % GLEW_NO_GLX_DISPLAY,
                    "glfwSetInputMode(window, 0x%x, 0x1)" % glfw("GLFW_STICKY_KEYS"),
                    "glfwGetWindowSize(window) = 800 x 450",
                    "glfwGetFramebufferSize(window) = 800 x 450",
                    "glfwSetFramebufferSizeCallback(window, callback) = NULL",
                    "glfwSetWindowSizeCallback(window, callback) = NULL"])
                self.assertEqual(after_last_frame(result.glfw_calls),
                                 last_test + ["glfwTerminate()"])


@needs_wayland
class WaylandPicture(test_scene.Picture):
    """The X11 scene test's picture checks, the reference picture among them, on a
    screenshot of the client inside Weston's window."""

    @classmethod
    def setUpClass(cls):
        with mock.patch.object(test_scene, "XServer", weston):
            super().setUpClass()


@needs_wayland
class CompositorLost(unittest.TestCase):

    def test_compositor_ending_while_the_program_renders(self):
        # Killed after the first frame, a GLFW 3.3 event poll would spin for ever on the
        # failed connection unless the program looks at it first. swaps: the swap the
        # program has begun when the compositor goes; the frames before it are on screen.
        for name, how, swaps in [("shut down at the first swap", signal.SIGTERM, 1),
                                 ("crashed after 1 frame", signal.SIGKILL, 2),
                                 ("crashed after 20 frames", signal.SIGKILL, 21)]:
            with self.subTest(name), weston() as w, Run(w, log_glfw=True) as run:
                run.wait_for_swaps(swaps)
                w.process.send_signal(how)
                w.process.wait(WAIT_LIMIT)
                result = run.finish(timeout=WAIT_LIMIT)
                self.assertEqual((result.status, result.stderr), (DISPLAY_LOST, lost_line(w)))
                self.assertEqual(result.stdout, NORMAL_RUN)
                # Not taken for a close request: no tear-down on the dead connection.
                self.assertGreaterEqual(result.glfw_calls.count("glfwSwapBuffers(window)"), swaps)
                self.assertNotIn("glfwTerminate()", result.glfw_calls)

    def test_default_socket_is_named_as_libwayland_names_it(self):
        # WAYLAND_DISPLAY unset: the client connects to wayland-0, and the line names it.
        with Weston(GLFW_FOLDER, socket="wayland-0", announce=False) as w, \
                Run(w, log_glfw=True) as run:
            run.wait_for_swaps(20)
            w.process.kill()
            w.process.wait(WAIT_LIMIT)
            result = run.finish(timeout=WAIT_LIMIT)
        self.assertEqual((result.status, result.stderr),
                         (DISPLAY_LOST, "Lost the connection to the display [wayland-0].\n"))

    def test_compositor_crashing_during_start_up(self):
        # Killed from inside start-up, right after the window opened and before the first
        # frame.
        with weston() as w:
            result = run_to_its_end(w, log_glfw=True,
                                    env={"KORVALE_AT_START": "kill -KILL %d" % w.process.pid})
        self.assertEqual((result.status, result.stderr), (DISPLAY_LOST, lost_line(w)))
        self.assertTrue(NORMAL_RUN.startswith(result.stdout), result.stdout)
        self.assertNotIn("glfwTerminate()", result.glfw_calls)


if __name__ == "__main__":
    unittest.main()
