"""Every bad input a user can give the real program, one row each: what the
user sees on standard output and standard error, the exit status, and that
nothing crashed (a crash would show as a negative status, a signal)."""

import os
import shutil
import subprocess
import tempfile
import threading
import unittest
from pathlib import Path

from korvale_e2e.facts import (BUILD_LINES, FRAGMENT, GLEW_INIT_FAILS, KORVALE, NO_MEMORY,
                               NORMAL_RUN, OPEN_FAILED, START, START_FAILED, VERTEX, WAIT_LIMIT,
                               length_line)
from korvale_e2e.processes import Run, run_to_its_end, wait_until
from korvale_e2e.skips import may_skip
from korvale_e2e.xserver import XServer


def failed_open(path):
    return "Failed open file, [%s].\n" % path


def run_quitting_at_its_first_frame(x, folder, command=None, stdin=subprocess.DEVNULL):
    """Runs korvale in folder; if it draws a frame, presses Q. Either way, waits for its end."""
    with Run(x, cwd=folder, command=command, stdin=stdin, log_glfw=True) as run:
        wait_until(lambda: run.process.poll() is not None or run.swaps() >= 2,
                   "first frame or end of the run")
        if run.process.poll() is None:
            x.press("q")
        return run.finish()


class BadInputs(unittest.TestCase):

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="korvale-inputs-"))
        self.folder.chmod(0o755)
        (self.folder / "src").mkdir()
        self.vertex = self.folder / "src/shader.vert"
        self.fragment = self.folder / "src/shader.frag"
        self.vertex.write_bytes(VERTEX)
        self.fragment.write_bytes(FRAGMENT)
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.x = self.enterContext(XServer())

    def run_program(self, **options):
        return run_quitting_at_its_first_frame(self.x, self.folder, **options)

    def assert_ended(self, result, status, stdout, stderr):
        self.assertEqual((result.status, result.stdout, result.stderr), (status, stdout, stderr))

    def replace(self, path, make):
        path.unlink()
        make(path)

    def restore_sources(self):
        """Puts both shader files back as they were, whatever a case left at their paths (a
        directory, a link), so that a failed case cannot break the next one."""
        for path, data in ((self.vertex, VERTEX), (self.fragment, FRAGMENT)):
            if path.is_dir() and not path.is_symlink():
                path.rmdir()
            elif path.is_symlink() or path.exists():
                path.unlink()
            path.write_bytes(data)

    def test_missing_files(self):
        self.vertex.unlink()
        self.assert_ended(self.run_program(), OPEN_FAILED, START, failed_open("src/shader.vert"))
        self.vertex.write_bytes(VERTEX)
        self.fragment.unlink()
        self.assert_ended(self.run_program(), OPEN_FAILED, START + length_line(VERTEX),
                          failed_open("src/shader.frag"))

    def test_paths_that_cannot_be_opened_as_files(self):
        cases = {
            "directory": lambda p: p.mkdir(),
            "symbolic link loop": lambda p: p.symlink_to(p.name),
        }
        for name, make in cases.items():
            with self.subTest(name):
                self.replace(self.vertex, make)
                try:
                    self.assert_ended(self.run_program(), OPEN_FAILED, START,
                                      failed_open("src/shader.vert"))
                finally:
                    self.restore_sources()

    @may_skip
    def test_unreadable_file(self):
        self.vertex.chmod(0)
        command = None
        if os.geteuid() == 0:
            # root reads anything: the program runs without that power.
            if not shutil.which("setpriv"):
                self.skipTest("as root this case needs setpriv, which is not installed")
            command = self.folder / "without-read-override"
            capabilities = "-dac_override,-dac_read_search"
            command.write_text('#!/bin/sh\nexec setpriv --inh-caps=%s --bounding-set=%s "%s"\n'
                               % (capabilities, capabilities, KORVALE))
            command.chmod(0o755)
        self.assert_ended(self.run_program(command=command), OPEN_FAILED, START,
                          failed_open("src/shader.vert"))

    def test_sources_the_driver_rejects_still_run_and_end_normally(self):
        cases = {
            # an empty source and a device both read as empty texts
            "empty": (lambda: self.vertex.write_bytes(b""), "vertex"),
            "device": (lambda: self.replace(self.vertex, lambda p: p.symlink_to("/dev/null")),
                       "vertex"),
            "invalid GLSL": (lambda: self.vertex.write_bytes(b"#version 330 core\nvoid main( {\n"),
                             "vertex"),
            "fails to link": (lambda: self.fragment.write_bytes(
                b"#version 330 core\nout vec4 colour;\nvoid shade() { colour = vec4(1.0); }\n"),
                "program"),
        }
        for name, (make, log_after) in cases.items():
            with self.subTest(name):
                make()
                try:
                    result = self.run_program()
                finally:
                    self.restore_sources()
                self.assertEqual((result.status, result.stderr), (0, ""))
                lines = result.stdout.splitlines()
                marker = {"vertex": "Compiling vertex shader...",
                          "program": "Linking program"}[log_after]
                after = lines[lines.index(marker) + 1:]
                self.assertTrue(after and "error" in after[0].lower(), result.stdout)

    def test_sources_the_driver_accepts_build_quietly(self):
        cases = {
            # the GL sees the text up to the first NUL; the length counts every byte
            "NUL bytes": VERTEX + b"\0\xff garbage after the NUL \0",
            "CRLF line ends": VERTEX.replace(b"\n", b"\r\n"),
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.vertex.write_bytes(data)
                self.assert_ended(self.run_program(), 0,
                                  START + length_line(data) + length_line(FRAGMENT) + BUILD_LINES,
                                  "")

    def test_named_pipe_is_read_whole(self):
        self.vertex.unlink()
        os.mkfifo(self.vertex)

        def write_source():
            with open(self.vertex, "wb") as pipe:
                pipe.write(VERTEX)

        writer = threading.Thread(target=write_source, daemon=True)
        writer.start()
        result = self.run_program()
        writer.join(WAIT_LIMIT)
        self.assert_ended(result, 0,
                          NORMAL_RUN, "")

    @may_skip
    def test_file_too_big_for_memory(self):
        # A sparse file larger than the whole address space: no block can hold it. Disk file
        # systems stop short of 2^48 bytes; tmpfs does not.
        try:
            huge = tempfile.NamedTemporaryFile(dir="/dev/shm", prefix="korvale-huge-")
            huge.truncate(1 << 48)
        except OSError as error:
            self.skipTest("no tmpfs at /dev/shm for a 2^48-byte sparse file: %s" % error)
        with huge:
            self.replace(self.vertex, lambda p: p.symlink_to(huge.name))
            self.assert_ended(self.run_program(), NO_MEMORY, START + "File length: 0\n",
                              "Failed to allocate memory for reading the file, "
                              "[src/shader.vert].\n")

    def test_standard_input_closed(self):
        closed = {"preexec_fn": lambda: os.close(0)}
        with Run(self.x, cwd=self.folder, stdin=None, popen_options=closed,
                 log_glfw=True) as run:
            run.wait_for_swaps(2)
            self.x.press("q")
            result = run.finish()
        self.assertEqual((result.status, result.stderr), (0, ""))
        # and the loader failure, which reads standard input, does not wait on it
        failed = run_to_its_end(self.x, cwd=self.folder, stdin=None, preload=[GLEW_INIT_FAILS],
                                popen_options=closed)
        self.assert_ended(failed, START_FAILED, "", "Failed to initialize GLEW\n")


if __name__ == "__main__":
    unittest.main()
