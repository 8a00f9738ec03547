"""One run of the real program (Run), and the one way the tests wait: for an
event, with the one bound."""

import errno
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

from .facts import (BACK_BUFFER, GLFW_CALL_LOG, GLX_THROUGH_LIBGL, KORVALE, READ_SYSCALL, REPO,
                    WAIT_LIMIT)
from .drivers import chosen_driver, drew_with, with_driver
from .pictures import read_pam
from .sessions import session_env
from .traces import dump_calls


def wait_until(condition, what, process=None, limit=WAIT_LIMIT):
    """Checks condition until it gives a true value, and hands that back. Fails when the
    process (a Popen) ends first, or when the limit passes."""
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if process is not None and process.poll() is not None:
            value = condition()  # what the process left behind as it ended
            if value:
                return value
            raise AssertionError("ended with status %d before %s" % (process.returncode, what))
        if time.monotonic() > deadline:
            raise AssertionError("no %s within %d s" % (what, limit))
        time.sleep(0.02)  # the interval between two looks, not a wait for time


def stop_process(process):
    """Asks a process that serves the tests (a server, a window manager) to end, and kills
    it if it has not within the bound."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(WAIT_LIMIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def _processes():
    """(pid, ppid, session, /proc folder) of every process now running."""
    found = []
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except (OSError, IndexError):  # it ended while being read
            continue
        # After the name: state, ppid, pgrp, session.
        found.append((int(stat.parent.name), int(fields[1]), int(fields[3]), stat.parent))
    return sorted(found)


def _thread_lines(folders):
    """A line for each thread of those processes: its name, state and the kernel function
    it waits in."""
    lines = []
    for folder in folders:
        try:
            for task in sorted(folder.glob("task/[0-9]*")):
                name = (task / "comm").read_text().strip()
                state = (task / "stat").read_text().rsplit(")", 1)[1].split()[0]
                lines.append("%s %s: %s, %s" % (task.name, name, state,
                                                 (task / "wchan").read_text() or "-"))
        except (OSError, IndexError):  # it ended while being read
            continue
    return lines


def session_threads(session):
    """A line for each thread of each process in that session (see _thread_lines)."""
    return _thread_lines(folder for _, _, sid, folder in _processes() if sid == session)


def family_threads(pid):
    """A line for each thread of that process and of every process it started, and they
    started (see _thread_lines)."""
    processes = _processes()
    family, grown = set(), {pid}
    while grown != family:  # each pass adds a generation
        family = grown
        grown = family | {child for child, parent, _, _ in processes if parent in family}
    return _thread_lines(folder for process, _, _, folder in processes if process in family)


def describe_server(server):
    """What a server can tell of itself when a wait fails, or nothing."""
    try:
        return server.describe() if hasattr(server, "describe") else ""
    except Exception as failure:  # a description is a help, never a second failure
        return "the server could not be described: %r\n" % failure


def end_process(process):
    """Ends a Popen started with its own session, and every process of its group, and reaps
    it. NOTE: the group is signalled before the leader is reaped, while its id cannot yet
    name another process's group."""
    if process.returncode is None:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    process.wait()


# Sanitized builds let a huge malloc return null, as the C library does, but
# say so on standard error; that line is the sanitizer's, not the program's.
SANITIZER_ALLOCATION_WARNING = re.compile(
    r"^==\d+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes\n", re.MULTILINE)

# Mesa writes its own lines on the program's standard error through two loggers:
# EGL's, whose every line begins with "libEGL" and the message's level
# ("libEGL warning: MESA-LOADER: failed to retrieve device information", where
# no device node backs a software renderer), and the drivers' ("MESA: error:
# zink: swapchain killed", when zink's buffer swap meets a dead X server). A
# message that ends with a newline of its own (Mesa's loader's do) is followed
# by an empty line. No line the program writes on standard error begins so, and
# none is empty: each of them is in docs/behaviour.md.
DRIVER_LOG_LINE = re.compile(
    r"^(?:libEGL (?:fatal|warning|info|debug)|MESA: (?:error|warning|info|debug)): .*\n\n?",
    re.MULTILINE)

# The OpenGL driver the program is tested on.
DRIVER = chosen_driver()


def without_driver_lines(text):
    """What the program itself wrote, of a text its standard error went to."""
    return DRIVER_LOG_LINE.sub("", text)


@dataclass
class Result:
    status: int
    stdout: str
    stderr: str
    glfw_calls: list
    gl_calls: list
    renderer: str


class Run:
    """One run of korvale on a server (anything with env(); None for a console without a
    display), optionally traced by apitrace and logged by the GLFW call logger. A context
    manager: leaving it ends the program and every process of its group (apitrace's child
    among them) if they still run, and removes the run's scratch folder, whatever the
    test's outcome. finish() waits for the program's own end and hands back its Result.
    With the logger, log_events adds what GLFW tells the window (its focus, its sizes),
    and pause_before ("glfwSwapBuffers 2") holds the program right before that call until
    resume(). back_buffer_at saves the back buffer before that buffer swap, for
    back_buffer()."""

    def __init__(self, server, trace=False, log_glfw=False, env=None, stdin=subprocess.DEVNULL,
                 preload=(), command=None, cwd=REPO, popen_options=None, stdout=None,
                 stderr=None, log_events=False, pause_before=None, back_buffer_at=None):
        self.scratch = Path(tempfile.mkdtemp(prefix="korvale-run-"))
        extra = dict(env or {})
        try:
            if log_events:
                extra["KORVALE_LOG_EVENTS"] = 1
            if pause_before:
                extra.update(self._pause_env(pause_before))
            if back_buffer_at:
                preload = [*preload, BACK_BUFFER]
                extra.update(KORVALE_BACK_BUFFER=self.scratch / "back-buffer.pam",
                             KORVALE_BACK_BUFFER_SWAP=back_buffer_at)
            self._start(server, trace, log_glfw or bool(pause_before), extra, stdin, preload,
                        command, cwd, popen_options, stdout, stderr)
        except BaseException:
            shutil.rmtree(self.scratch, ignore_errors=True)
            raise

    def _start(self, server, trace, log_glfw, extra, stdin, preload, command, cwd,
               popen_options, stdout, stderr):
        self.trace_path = self.scratch / "korvale.trace" if trace else None
        self.glfw_log = self.scratch / "glfw.log" if log_glfw else None
        self.renderer_log = self.scratch / "renderer"
        # The logger comes first, so that the calls it forwards reach any other preload.
        preloads = []
        if os.environ.get("KORVALE_KEEP_LOADED"):
            # Sanitized builds: keeps the GL driver loaded until the leak check.
            preloads.append(os.environ["KORVALE_KEEP_LOADED"])
        if trace:
            # GLFW 3.4's GLX calls, which apitrace would not see otherwise.
            preloads.append(str(GLX_THROUGH_LIBGL))
        if log_glfw:
            preloads.append(str(GLFW_CALL_LOG))
            extra["KORVALE_GLFW_LOG"] = self.glfw_log
            extra["KORVALE_RENDERER_LOG"] = self.renderer_log
        preloads += [str(p) for p in preload]
        if preloads:
            extra["LD_PRELOAD"] = ":".join(preloads)
        # Without a server, a console login's environment: a session, but no display.
        environment = with_driver(server.env(**extra) if server
                                  else session_env(self.scratch / "runtime", "tty", **extra),
                                  DRIVER)
        argv = [str(command or KORVALE)]
        if trace:
            argv = ["apitrace", "trace", "--output", str(self.trace_path), *argv]
        self.stdout_path = self.scratch / "stdout"
        self.stderr_path = self.scratch / "stderr"
        # A stream given here (a pipe, say) replaces the file; the file stays empty.
        # Its own session, so that its whole group can be ended together.
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(argv, cwd=cwd, env=environment, stdin=stdin,
                                            stdout=out if stdout is None else stdout,
                                            stderr=err if stderr is None else stderr,
                                            start_new_session=True, **(popen_options or {}))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.stdin:
            self.process.stdin.close()
        end_process(self.process)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def _wait(self, condition, what, server=None):
        """wait_until for this run: a wait that fails says where the program was, and
        what the server shows when it can tell."""
        try:
            return wait_until(condition, what, self.process)
        except AssertionError as failure:
            described = describe_server(server) if server is not None else ""
            raise AssertionError("%s\n%s%s" % (failure, self.diagnosis(), described)) from None

    def diagnosis(self):
        """Where the run stands: each process of its session (the program, or apitrace and
        the program) with what each thread waits in, the GLFW log's last calls and the
        ends of its output."""
        lines = ["processes of the run (thread: state, wait channel):"]
        lines += ["  " + line for line in session_threads(self.process.pid)] or ["  none"]
        if self.glfw_log:
            lines.append("last GLFW calls: %s" % " | ".join(self.glfw_calls()[-6:]))
        for name, path in (("stdout", self.stdout_path), ("stderr", self.stderr_path)):
            text = path.read_text(errors="replace") if path.exists() else ""
            lines.append("%s ends: %r" % (name, text[-600:]))
        return "\n".join(lines) + "\n"

    def wait_for_window(self, server):
        """The server's id of korvale's window, once it is visible."""
        return self._wait(server.find_window, "window", server)

    def _pause_env(self, call):
        """The logger's settings that hold the program before call: it marks the pause with
        a file and waits to read a line from a pipe that resume() writes."""
        self.paused = self.scratch / "paused"
        self.resumed = self.scratch / "resume"
        os.mkfifo(self.resumed)
        return {"KORVALE_BEFORE_CALL": call,
                "KORVALE_BEFORE_CALL_COMMAND": ": >'%s'; read line <'%s'" % (self.paused,
                                                                           self.resumed)}

    def wait_until_paused(self):
        self._wait(self.paused.exists, "the pause before the chosen call")

    def resume(self):
        # NOTE: the program marks its pause before it opens the pipe to read, and until
        # it has, an open that does not block finds no reader (ENXIO): the open is tried
        # again until the program reads, or ends.
        def opened():
            try:
                return [os.open(self.resumed, os.O_WRONLY | os.O_NONBLOCK)]
            except OSError as error:
                if error.errno != errno.ENXIO:
                    raise
                return None
        with open(self._wait(opened, "the program to read at its pause")[0], "w") as pipe:
            pipe.write("go\n")

    def glfw_calls(self):
        """The GLFW call log so far, a line a call or event."""
        try:
            return self.glfw_log.read_text().splitlines()
        except FileNotFoundError:  # the program has not started GLFW yet
            return []

    def wait_for_event(self, event):
        """Waits until the logger has logged that event ("window focused"); needs
        log_events."""
        self._wait(lambda: "event: " + event in self.glfw_calls(), "event: " + event)

    def waiting_in_a_swap(self):
        """Whether the program is inside a buffer swap, waiting in poll(): as Mesa waits
        there for the compositor to show the last frame."""
        try:
            waiting_in = Path("/proc/%d/wchan" % self.process.pid).read_text()
        except OSError:
            return False
        calls = self.glfw_calls()
        return bool(calls) and calls[-1] == "glfwSwapBuffers(window)" and "poll" in waiting_in

    def back_buffer(self):
        """The back buffer saved before the chosen swap: RGBA levels, the top row first."""
        path = self.scratch / "back-buffer.pam"
        self._wait(path.exists, "the back buffer of the chosen swap")
        return read_pam(path)

    def swaps(self):
        """How many buffer swaps the program has begun, from the GLFW call log."""
        return self.glfw_calls().count("glfwSwapBuffers(window)")

    def wait_for_swaps(self, count):
        """Waits until the program has begun its count-th buffer swap, so that count - 1
        frames are on screen."""
        assert self.glfw_log, "swaps are counted in the GLFW call log: Run(log_glfw=True)"
        self._wait(lambda: self.swaps() >= count, "swap number %d" % count)

    def wait_for_stderr(self, text):
        self._wait(lambda: text in self.stderr_path.read_text(errors="replace"),
                   repr(text) + " on standard error")

    def wait_until_reading_standard_input(self):
        """Waits until the program's main thread is blocked in read() on descriptor 0."""
        # System call numbers differ from one processor to another: this one's, from a
        # helper built for it.
        read = subprocess.run([str(READ_SYSCALL)], check=True, stdout=subprocess.PIPE,
                              text=True, timeout=WAIT_LIMIT).stdout.strip()

        def reading():
            try:
                call = Path("/proc/%d/syscall" % self.process.pid).read_text().split()
            except OSError:
                return False
            return call[:2] == [read, "0x0"]  # the call, then its first argument: the fd
        self._wait(reading, "read of standard input")

    def finish(self, timeout=WAIT_LIMIT):
        """Closes the program's standard input if it is a pipe, waits for its end and hands
        back how it ended."""
        if self.process.stdin:
            self.process.stdin.close()
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("korvale did not end within %d s" % timeout) from None
        glfw_calls = self.glfw_log.read_text().splitlines() if self.glfw_log else []
        gl_calls = dump_calls(self.trace_path) if self.trace_path else []
        stderr = SANITIZER_ALLOCATION_WARNING.sub("", self.stderr_path.read_text(errors="replace"))
        stderr = without_driver_lines(stderr)
        return Result(status, self.stdout_path.read_text(errors="replace"), stderr, glfw_calls,
                      gl_calls, self.renderer())

    def renderer(self):
        """The renderer string of the program's context, as the logger noted it; None
        without the logger, or before the program made its context current. Fails when
        another driver than the one asked for made the context: Mesa falls back to
        llvmpipe without a word when it cannot load the one asked for."""
        try:
            renderer = self.renderer_log.read_text().splitlines()[0]
        except (FileNotFoundError, IndexError):
            return None
        if not drew_with(renderer, DRIVER):
            raise AssertionError("the program's context was made by %r, not by %s, the driver "
                                 "asked for" % (renderer, DRIVER))
        return renderer


def run_to_its_end(server, **options):
    """Runs korvale with Run's options until it ends by itself; its Result."""
    with Run(server, **options) as run:
        return run.finish()
