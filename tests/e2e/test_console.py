"""Standard output or standard error goes away while the program runs (its
reader, a pipe's other end, is gone): with SIGPIPE at its default the next
write there ends the program by that signal, as it would any program; with
SIGPIPE ignored by whoever started it (service managers do), the write is
lost and the run ends as usual. Any other failed write on standard output
loses the lines, and only them."""

import fcntl
import os
import pty
import signal
import tempfile
import unittest
from contextlib import contextmanager

from korvale_e2e.facts import OPEN_FAILED, WAIT_LIMIT, lost_line
from korvale_e2e.processes import Run, run_to_its_end
from korvale_e2e.xserver import XServer


def broken_pipe():
    """The write end of a pipe whose reader is already gone."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    return write_end


@contextmanager
def full_disk():
    """A stream every write to fails with ENOSPC."""
    with open("/dev/full", "wb") as full:
        yield full.fileno()


@contextmanager
def hung_up_terminal():
    """A terminal whose other side has gone: every write fails with EIO."""
    controller, terminal = pty.openpty()
    os.close(controller)
    try:
        yield terminal
    finally:
        os.close(terminal)


@contextmanager
def full_non_blocking_pipe():
    """A pipe made non-blocking and filled: every write fails with EAGAIN."""
    read_end, write_end = os.pipe()
    try:
        fcntl.fcntl(write_end, fcntl.F_SETFL, fcntl.fcntl(write_end, fcntl.F_GETFL) | os.O_NONBLOCK)
        try:
            while True:
                os.write(write_end, bytes(1 << 16))
        except BlockingIOError:
            pass
        yield write_end
    finally:
        os.close(read_end)
        os.close(write_end)


def ignore_sigpipe():
    # Runs in the child after subprocess has put the signals back to their defaults.
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)


class ConsoleGone(unittest.TestCase):

    def run_with_broken(self, x, stream, ignored):
        """Runs korvale with that stream broken. Standard output's lines stay in the
        program's buffer (a pipe is fully buffered) until the flush at exit, after Q;
        standard error is written at once, so that run is started where the shaders are
        missing, to have something to say there."""
        pipe = broken_pipe()
        try:
            options = {"popen_options": {"preexec_fn": ignore_sigpipe}} if ignored else {}
            if stream == "stderr":
                with tempfile.TemporaryDirectory() as empty:
                    return run_to_its_end(x, stderr=pipe, cwd=empty, **options)
            with Run(x, log_glfw=True, stdout=pipe, **options) as run:
                run.wait_for_swaps(2)
                x.press("q")
                return run.finish()
        finally:
            os.close(pipe)

    def test_broken_stream_ends_the_run_unless_sigpipe_is_ignored(self):
        # status: the run's own, or minus the signal that ended it
        cases = [("stdout", False, -signal.SIGPIPE),
                 ("stdout", True, 0),
                 # src/shader.vert is missing: its status when the message is lost
                 ("stderr", False, -signal.SIGPIPE),
                 ("stderr", True, OPEN_FAILED)]
        with XServer() as x:
            for stream, ignored, status in cases:
                with self.subTest(stream=stream, sigpipe="ignored" if ignored else "default"):
                    self.assertEqual(self.run_with_broken(x, stream, ignored).status, status)

    def test_failed_writes_on_standard_output_lose_the_lines_only(self):
        # ending: Q, status 0; or the X server killed after two frames, status 5 with its
        # line (dist/exit-statuses). Standard output is flushed before that line: its
        # failure must not keep the line back.
        for name, stream in [("ENOSPC", full_disk), ("EIO", hung_up_terminal),
                             ("EAGAIN", full_non_blocking_pipe)]:
            for ending in ("q", "display killed"):
                with self.subTest(name, ending=ending), stream() as out, XServer() as x, \
                        Run(x, log_glfw=True, stdout=out) as run:
                    run.wait_for_swaps(3)
                    if ending == "q":
                        x.press("q")
                    else:
                        x.process.kill()
                        x.process.wait(WAIT_LIMIT)
                    result = run.finish()
                    self.assertEqual((result.status, result.stderr),
                                     (0, "") if ending == "q" else (5, lost_line(x)))


if __name__ == "__main__":
    unittest.main()
