"""The real program as a Wayland client, on GLFW's Wayland platform, under Weston
running inside a private Xvfb: it starts and prints as usual, shows the
reference picture, ends with Q or Escape, and reports a compositor that goes
away as a lost display, during start-up and while it renders, whether it found
the compositor by name or was handed a connected socket."""

import shutil
import signal
import socket
import tempfile
import unittest
from pathlib import Path

from korvale_e2e.driver_faults import ZINK_SWAP_WITH_THE_COMPOSITOR_GONE
from korvale_e2e.facts import (DISPLAY_LOST, GLEW_INIT_FAILS, NORMAL_RUN, WAIT_LIMIT, glew,
                               glfw, lost_line)
from korvale_e2e.processes import Run, run_to_its_end, wait_until, without_driver_lines
from korvale_e2e.scene_picture import ScenePictureChecks
from korvale_e2e.traces import after_last_frame
from korvale_e2e.wayland_glfw import wayland_glfw
from korvale_e2e.wayland_proxy import WaylandProxy
from korvale_e2e.weston import Weston

KEY_Q = glfw("GLFW_KEY_Q")
KEY_ESCAPE = glfw("GLFW_KEY_ESCAPE")
# Debian's GLEW loads the GL entry points, then finds no GLX display on a
# Wayland (EGL) context.
GLEW_NO_GLX_DISPLAY = glew("GLEW_ERROR_NO_GLX_DISPLAY")
# GLFW's registry, the first object it asks libwayland-client for, and the event that
# announces a global.
GLFW_REGISTRY = 2
REGISTRY_GLOBAL = 0

GLFW_FOLDER, NO_WAYLAND_GLFW = wayland_glfw()
if not shutil.which("weston"):
    NO_WAYLAND = "no Weston: weston is not installed (scripts/setup test installs it)"
else:
    NO_WAYLAND = NO_WAYLAND_GLFW
needs_wayland = unittest.skipIf(NO_WAYLAND is not None, NO_WAYLAND)


def skip_where_the_swap_meets_a_lost_compositor(test):
    """Skips a case (or a subtest) whose buffer swap meets the compositor gone, on a
    driver whose swap then never returns or crashes."""
    reason = ZINK_SWAP_WITH_THE_COMPOSITOR_GONE.reason()
    if reason:
        test.skipTest(reason)


def weston():
    return Weston(GLFW_FOLDER)


def stopped_in_a_swap(run):
    """Stops the program (SIGSTOP) where it waits in a buffer swap, and says whether it
    stopped there; if not, it runs on. Stopped, it is still inside the system call it
    waited in, which meets whatever comes meanwhile once it is continued (SIGCONT): with
    GLFW 3.5 the wait would otherwise give up after 20 ms and leave the swap."""
    syscall = Path("/proc/%d/syscall" % run.process.pid)
    try:
        waiting_in = syscall.read_text()
    except OSError:
        return False
    calls = len(run.glfw_calls())
    if not run.waiting_in_a_swap():
        return False
    run.process.send_signal(signal.SIGSTOP)
    wait_until(lambda: _state(run.process.pid) in ("T", "Z", None), "the program stopped",
               run.process)
    try:
        # The same system call from the same place (its arguments, stack and
        # instruction pointer alike), and no GLFW call since the swap: still waiting in
        # that swap.
        if syscall.read_text() == waiting_in and len(run.glfw_calls()) == calls:
            return True
    except OSError:
        pass
    run.process.send_signal(signal.SIGCONT)
    return False


def _state(pid):
    """The state letter /proc gives a process (R, S, T, ...), or None once it is gone."""
    try:
        return Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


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
class WaylandPicture(ScenePictureChecks, unittest.TestCase):
    """The X11 scene test's picture checks, the reference picture among them, on a
    screenshot of the client inside Weston's window."""

    display = staticmethod(weston)


@needs_wayland
class CompositorLost(unittest.TestCase):

    def test_compositor_ending_while_the_program_renders(self):
        skip_where_the_swap_meets_a_lost_compositor(self)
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
        skip_where_the_swap_meets_a_lost_compositor(self)
        # WAYLAND_DISPLAY unset: the client connects to wayland-0, and the line names it.
        with Weston(GLFW_FOLDER, socket="wayland-0", announce=False) as w, \
                Run(w, log_glfw=True) as run:
            run.wait_for_swaps(20)
            w.process.kill()
            w.process.wait(WAIT_LIMIT)
            result = run.finish(timeout=WAIT_LIMIT)
        self.assertEqual((result.status, result.stderr),
                         (DISPLAY_LOST, "Lost the connection to the display [wayland-0].\n"))

    def test_compositor_killed_right_around_a_buffer_swap(self):
        # The program is held right before the call until the compositor is gone: the swap
        # itself, or the event poll right after it, is the first to meet the dead
        # connection. GLFW's event poll would spin for ever on a connection that failed
        # while the swap read from it.
        for call in ["glfwSwapBuffers 2", "glfwPollEvents 2"]:
            with self.subTest(call):
                if call.startswith("glfwSwapBuffers"):
                    skip_where_the_swap_meets_a_lost_compositor(self)
                self.check_killed_right_before(call)

    def check_killed_right_before(self, call):
        with weston() as w, Run(w, pause_before=call) as run:
            run.wait_until_paused()
            w.kill()
            run.resume()
            result = run.finish()
        self.assertEqual((result.status, result.stderr), (DISPLAY_LOST, lost_line(w)))
        self.assertEqual(result.stdout, NORMAL_RUN)
        self.assertNotIn("glfwTerminate()", result.glfw_calls)

    def test_compositor_lost_while_a_swap_waits_for_it(self):
        skip_where_the_swap_meets_a_lost_compositor(self)
        # The swap waits for the compositor to show the last frame (Mesa's EGL waits with
        # GLFW 3.3 and 3.4, for as long as it takes; GLFW 3.5 waits itself, at most 20 ms a
        # swap, and then leaves the frame unshown); meanwhile the compositor sent an event
        # for GLFW's own queue, and then the connection ended. Reading in the swap queued
        # the event and met the end; GLFW's event poll (3.3, 3.4 and 3.5 alike) would then
        # spin for ever, had the program not looked at the connection first. A proxy in
        # front of Weston holds back what Weston sends from the third swap on, and sends
        # GLFW's registry a global that GLFW does not know.
        with weston() as w, WaylandProxy(w) as proxy, \
                Run(proxy, pause_before="glfwSwapBuffers 3") as run:
            run.wait_until_paused()
            proxy.hold_back()
            run.resume()
            wait_until(lambda: stopped_in_a_swap(run), "a swap waiting for the compositor",
                       run.process)
            proxy.end_with_event(GLFW_REGISTRY, REGISTRY_GLOBAL, 1000, "korvale_test", 1)
            run.process.send_signal(signal.SIGCONT)
            result = run.finish()
        self.assertEqual((result.status, result.stderr), (DISPLAY_LOST, lost_line(proxy)))
        self.assertEqual(result.stdout, NORMAL_RUN)
        # The swap's wait met the end and returned; the program's look after it ended the
        # run before any event poll.
        self.assertEqual(result.glfw_calls[-1], "glfwSwapBuffers(window)")

    def test_compositor_killed_before_a_start_up_failure(self):
        # Gone right before the window is made, or right before the GL loader that then
        # fails: the run ends as a lost display, not with the start-up failure's message
        # and status.
        for call, preload in [("glfwCreateWindow", ()), ("glewInit", (GLEW_INIT_FAILS,))]:
            with self.subTest(call), weston() as w, \
                    Run(w, pause_before=call, preload=preload) as run:
                run.wait_until_paused()
                w.kill()
                run.resume()
                result = run.finish()
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (DISPLAY_LOST, "", lost_line(w)))

    def test_line_comes_after_everything_printed_on_one_stream(self):
        skip_where_the_swap_meets_a_lost_compositor(self)
        # Both streams on one file, as with 2>&1: standard output, buffered for a file, is
        # written out before the line.
        with weston() as w, tempfile.TemporaryFile() as both, \
                Run(w, log_glfw=True, stdout=both, stderr=both) as run:
            run.wait_for_swaps(3)
            w.kill()
            status = run.finish().status
            both.seek(0)
            self.assertEqual((status, without_driver_lines(both.read().decode())),
                             (DISPLAY_LOST, NORMAL_RUN + lost_line(w)))

    def test_socket_handed_over_in_wayland_socket_is_named_by_the_variable(self):
        skip_where_the_swap_meets_a_lost_compositor(self)
        # As a compositor's launcher starts a client: a socket already connected to the
        # compositor, its descriptor in WAYLAND_SOCKET.
        with weston() as w, socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.connect(str(w.runtime / w.socket))
            descriptor = connection.fileno()
            with Run(w, log_glfw=True, env={"WAYLAND_SOCKET": descriptor},
                     popen_options={"pass_fds": (descriptor,)}) as run:
                connection.close()  # the program's copy is the only one
                run.wait_for_swaps(3)
                w.kill()
                result = run.finish()
        self.assertEqual((result.status, result.stdout, result.stderr),
                         (DISPLAY_LOST, NORMAL_RUN,
                          "Lost the connection to the display [WAYLAND_SOCKET=%d].\n"
                          % descriptor))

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
