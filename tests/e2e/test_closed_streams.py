"""The program started with a standard stream closed (by a launcher, by a parent
that closed what it did not need, by `>&-` in a script): each run ends as it
would with that stream on /dev/null, with its usual status, no hang and no
signal, and nothing it prints reaches the display's connection, the next file
it opens. A closed stream that cannot be given /dev/null ends the run before it
starts, with a status of its own."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from korvale_e2e.display_proxy import DisplayProxy
from korvale_e2e.facts import (FRAGMENT, KORVALE, NORMAL_RUN, START, VERTEX, WAIT_LIMIT,
                               exit_status, length_line, lost_line)
from korvale_e2e.processes import Run, run_to_its_end
from korvale_e2e.xserver import XServer
from korvale_e2e.skips import may_skip

STREAMS = {0: "standard input", 1: "standard output", 2: "standard error"}

# A vertex shader the driver rejects line by line: its compile log runs to tens
# of kilobytes, more than any buffer between the program and the display takes.
UNDECLARED = b"undeclaredName"
LONG_LOG_VERTEX = b"".join([b"#version 330 core\nvoid main() {\n",
                            *(b"    float v%d = %s%d;\n" % (i, UNDECLARED, i)
                              for i in range(600)),
                            b"    gl_Position = vec4(0.0);\n}\n"])
LONG_LOG = 20000  # bytes of standard output the run above prints at least



def closing(stream):
    # Runs in the child once subprocess has set up its streams, right before the exec.
    return {"preexec_fn": lambda: os.close(stream)}


class ClosedStreams(unittest.TestCase):

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="korvale-streams-"))
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        (self.folder / "src").mkdir()

    def run_closed(self, server, stream, vertex):
        """A run in the scratch folder with that stream closed and that vertex source,
        none when it is None."""
        (self.folder / "src/shader.frag").write_bytes(FRAGMENT)
        (self.folder / "src/shader.vert").unlink(missing_ok=True)
        if vertex is not None:
            (self.folder / "src/shader.vert").write_bytes(vertex)
        return Run(server, cwd=self.folder, log_glfw=True, popen_options=closing(stream))

    def long_compile_log(self, x, stream):
        with DisplayProxy(x) as proxy:
            with self.run_closed(proxy, stream, LONG_LOG_VERTEX) as run:
                run.wait_for_swaps(2)
                x.press("q")
                result = run.finish()
            return result, proxy.sent_by_ended_clients()

    def display_killed(self, x, stream):
        with self.run_closed(x, stream, VERTEX) as run:
            run.wait_for_swaps(3)
            x.process.kill()
            x.process.wait(WAIT_LIMIT)
            return run.finish(), b""

    def shader_missing(self, x, stream):
        with DisplayProxy(x) as proxy:
            with self.run_closed(proxy, stream, None) as run:
                result = run.finish()
            return result, proxy.sent_by_ended_clients()

    def test_each_case_ends_as_with_the_stream_on_dev_null(self):
        # case: how it runs; its status; what it prints on standard output and standard
        # error, where they are open; for the long log, which is the driver's own text,
        # what it begins with and the least length of the whole.
        cases = {
            "a long driver compile log": (
                self.long_compile_log,
                exit_status("the run ended through Q"),
                START + length_line(LONG_LOG_VERTEX) + length_line(FRAGMENT)
                + "Compiling vertex shader...\n", "", LONG_LOG),
            "the X server killed": (
                self.display_killed,
                exit_status("the connection to the display"),
                NORMAL_RUN, None, None),  # the lost line names this case's own server
            "a shader file missing": (
                self.shader_missing,
                exit_status("a shader source file could not be opened"),
                START, "Failed open file, [src/shader.vert].\n", None),
        }
        for name, (run_case, status, stdout, stderr, log_length) in cases.items():
            for stream, stream_name in STREAMS.items():
                with self.subTest(name, closed=stream_name), XServer() as x:
                    result, sent = run_case(x, stream)
                    expected_stderr = lost_line(x) if stderr is None else stderr
                    self.assertEqual(result.status, status, result.stderr)
                    if stream != 2:
                        self.assertEqual(result.stderr, expected_stderr)
                    if stream != 1 and log_length:
                        self.assertEqual(result.stdout[:len(stdout)], stdout)
                        self.assertGreater(len(result.stdout), log_length)
                    elif stream != 1:
                        self.assertEqual(result.stdout, stdout)
                    # Nothing the program prints reached the display.
                    for text in (*stdout.splitlines(), *expected_stderr.splitlines(),
                                 UNDECLARED.decode()):
                        self.assertFalse(text.encode() in sent, "%r reached the display" % text)

    @may_skip
    def test_closed_stream_without_dev_null(self):
        # A private mount of an empty /dev over the real one, where the machine lets the
        # test make one: the program then finds no /dev/null.
        for unshare in (["unshare", "--mount"], ["unshare", "--map-root-user", "--mount"]):
            probe = subprocess.run([*unshare, "mount", "-t", "tmpfs", "none", "/dev"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   timeout=WAIT_LIMIT, check=False)
            if probe.returncode == 0:
                break
        else:
            self.skipTest("this machine lets the test mount no /dev of its own (unshare)")
        command = self.folder / "without-dev-null"
        command.write_text('#!/bin/sh\nexec %s sh -c \'mount -t tmpfs none /dev && exec "$0"\' '
                           '"%s"\n' % (" ".join(unshare), KORVALE))
        command.chmod(0o755)
        status = exit_status("a standard stream was closed")
        message = "Failed to open [/dev/null] for a closed standard stream.\n"
        for stream, stream_name in STREAMS.items():
            with self.subTest(closed=stream_name):
                result = run_to_its_end(None, cwd=self.folder, command=command,
                                        popen_options=closing(stream))
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (status, "", "" if stream == 2 else message))


if __name__ == "__main__":
    unittest.main()
