"""The X server goes away under the running program: it ends at once with a
status of its own and one line saying so, whether the server shut down or
crashed, whether that happened during start-up or while it rendered, and
whether the program first met the loss reading or writing. An X error on a
connection that holds ends the run with a status and a line of its own, until
the program's tear-down begins."""

import signal
import subprocess
import tempfile
import unittest

from korvale_e2e.display_proxy import DisplayProxy
from korvale_e2e.facts import (DESTROY_WINDOW, DISPLAY_LOST, NORMAL_RUN, WAIT_LIMIT, X_ERROR,
                               lost_line)
from korvale_e2e.processes import Run, run_to_its_end, without_driver_lines
from korvale_e2e.xserver import XServer

# Started with SIGPIPE ignored, the program keeps it so.
SIGPIPE_IGNORED = {"popen_options": {
    "preexec_fn": lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)}}


class DisplayLost(unittest.TestCase):

    def end_server_after_swaps(self, how, swaps, options):
        with XServer() as x, Run(x, log_glfw=True, **options) as run:
            run.wait_for_swaps(swaps)
            x.process.send_signal(how)
            x.process.wait(WAIT_LIMIT)
            return x, run.finish()

    def test_server_ending_while_the_program_renders(self):
        # swaps: the swap the program has begun when the server goes; the frames before it
        # are on screen. With SIGPIPE ignored, a write on the dead socket fails without the
        # signal, and the loss is reported all the same.
        for name, how, swaps, options in [
                ("shut down at the first swap", signal.SIGTERM, 1, {}),
                ("shut down after 20 frames", signal.SIGTERM, 21, {}),
                ("crashed after 20 frames", signal.SIGKILL, 21, {}),
                ("crashed after 20 frames, SIGPIPE ignored", signal.SIGKILL, 21,
                 SIGPIPE_IGNORED)]:
            with self.subTest(name):
                x, result = self.end_server_after_swaps(how, swaps, options)
                self.assertEqual((result.status, result.stderr), (DISPLAY_LOST, lost_line(x)))
                # Everything printed before the loss still reaches standard output.
                self.assertEqual(result.stdout, NORMAL_RUN)
                # It ended inside the frame loop: no tear-down on the dead connection.
                self.assertGreaterEqual(result.glfw_calls.count("glfwSwapBuffers(window)"), swaps)
                self.assertNotIn("glfwTerminate()", result.glfw_calls)

    def test_display_refusing_requests_while_the_program_renders(self):
        # The program's next write on the display's socket fails (raising SIGPIPE) before
        # any read sees the end: the signal must not end the run, the failed write is
        # reported as the lost display. The display is a proxy's.
        for name, options in [("SIGPIPE at its default", {}),
                              ("SIGPIPE ignored", SIGPIPE_IGNORED)]:
            with self.subTest(name), XServer() as x, DisplayProxy(x) as proxy, \
                    Run(proxy, log_glfw=True, **options) as run:
                run.wait_for_swaps(3)
                proxy.refuse_requests()
                result = run.finish()
                self.assertEqual((result.status, result.stderr),
                                 (DISPLAY_LOST, lost_line(proxy)))
                self.assertEqual(result.stdout, NORMAL_RUN)
                self.assertNotIn("glfwTerminate()", result.glfw_calls)

    def test_line_comes_after_everything_printed_on_one_stream(self):
        # Both streams on one file, as with 2>&1: standard output, buffered for a file, is
        # written out before the line.
        with XServer() as x, tempfile.TemporaryFile() as both, \
                Run(x, log_glfw=True, stdout=both, stderr=both) as run:
            run.wait_for_swaps(3)
            x.process.kill()
            x.process.wait(WAIT_LIMIT)
            status = run.finish().status
            both.seek(0)
            self.assertEqual((status, without_driver_lines(both.read().decode())),
                             (DISPLAY_LOST, NORMAL_RUN + lost_line(x)))

    def test_server_crashing_during_start_up(self):
        # Killed from inside start-up, right after the window opened and before the first
        # frame; the program notices at its next request, wherever that is.
        with XServer() as x:
            result = run_to_its_end(x, log_glfw=True,
                                    env={"KORVALE_AT_START": "kill -KILL %d" % x.process.pid})
        self.assertEqual((result.status, result.stderr), (DISPLAY_LOST, lost_line(x)))
        self.assertTrue(NORMAL_RUN.startswith(result.stdout), result.stdout)
        self.assertNotIn("glfwTerminate()", result.glfw_calls)

    def test_window_destroyed_by_another_client(self):
        # The server stays; the program's next request on its window fails with an X error
        # (the driver's drawing, or zink's GLX buffer swap), which Xlib alone would report
        # with status 1, a shader file's. The error's name is the driver's affair.
        with XServer() as x, Run(x, log_glfw=True) as run:
            window = run.wait_for_window(x)
            run.wait_for_swaps(3)
            subprocess.run([str(DESTROY_WINDOW), str(window)], env=x.env(), check=True,
                           timeout=WAIT_LIMIT)
            result = run.finish()
        self.assertEqual(result.status, X_ERROR, result.stderr)
        self.assertRegex(result.stderr, r"\AX error on the display \[%s\]: \S.* in request "
                         r"\d+\.\d+\.\n\Z" % x.display)
        self.assertEqual(result.stdout, NORMAL_RUN)
        self.assertNotIn("glfwTerminate()", result.glfw_calls)

    def test_window_destroyed_by_another_client_while_the_program_ends(self):
        # Q pressed, the program held right before glfwTerminate: the tear-down's own
        # requests on the window fail (glXDestroyWindow's GLXBadWindow, say), as a
        # driver's last frame can when it reaches the server after the window has gone.
        # The run has ended as the user asked, and says so.
        with XServer() as x, Run(x, pause_before="glfwTerminate") as run:
            window = run.wait_for_window(x)
            run.wait_for_swaps(2)
            x.press("q")
            run.wait_until_paused()
            subprocess.run([str(DESTROY_WINDOW), str(window)], env=x.env(), check=True,
                           timeout=WAIT_LIMIT)
            run.resume()
            result = run.finish()
        self.assertEqual((result.status, result.stdout, result.stderr), (0, NORMAL_RUN, ""))
        self.assertIn("glfwTerminate()", result.glfw_calls)


if __name__ == "__main__":
    unittest.main()
