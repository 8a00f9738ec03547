"""The X server goes away under the running program: it ends at once with a
status of its own and one line saying so, whether the server shut down or
crashed, and whether that happened during start-up or while it rendered."""

import signal
import unittest

from korvale_e2e.facts import DISPLAY_LOST, NORMAL_RUN, WAIT_LIMIT, lost_line
from korvale_e2e.processes import Run, run_to_its_end
from korvale_e2e.servers import XServer


class DisplayLost(unittest.TestCase):

    def end_server_after_swaps(self, how, swaps, options):
        with XServer() as x, Run(x, log_glfw=True, **options) as run:
            run.wait_for_swaps(swaps)
            x.process.send_signal(how)
            x.process.wait(WAIT_LIMIT)
            return x, run.finish()

    def test_server_ending_while_the_program_renders(self):
        # Started with SIGPIPE ignored, the program keeps it so; a write on the dead
        # socket then fails without the signal, and the loss is reported all the same.
        ignored = {"popen_options": {"preexec_fn": lambda: signal.signal(signal.SIGPIPE,
                                                                         signal.SIG_IGN)}}
        # swaps: the swap the program has begun when the server goes; the frames before it
        # are on screen.
        for name, how, swaps, options in [
                ("shut down at the first swap", signal.SIGTERM, 1, {}),
                ("shut down after 20 frames", signal.SIGTERM, 21, {}),
                ("crashed after 20 frames", signal.SIGKILL, 21, {}),
                ("crashed after 20 frames, SIGPIPE ignored", signal.SIGKILL, 21, ignored)]:
            with self.subTest(name):
                x, result = self.end_server_after_swaps(how, swaps, options)
                self.assertEqual((result.status, result.stderr), (DISPLAY_LOST, lost_line(x)))
                # Everything printed before the loss still reaches standard output.
                self.assertEqual(result.stdout, NORMAL_RUN)
                # It ended inside the frame loop: no tear-down on the dead connection.
                self.assertGreaterEqual(result.glfw_calls.count("glfwSwapBuffers(window)"), swaps)
                self.assertNotIn("glfwTerminate()", result.glfw_calls)

    def test_server_crashing_during_start_up(self):
        # Killed from inside start-up, right after the window opened and before the first
        # frame; the program notices at its next request, wherever that is.
        with XServer() as x:
            result = run_to_its_end(x, log_glfw=True,
                                    env={"KORVALE_AT_START": "kill -KILL %d" % x.process.pid})
        self.assertEqual((result.status, result.stderr), (DISPLAY_LOST, lost_line(x)))
        self.assertTrue(NORMAL_RUN.startswith(result.stdout), result.stdout)
        self.assertNotIn("glfwTerminate()", result.glfw_calls)


if __name__ == "__main__":
    unittest.main()
