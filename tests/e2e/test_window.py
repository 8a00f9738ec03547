"""The window, its start-up, the frame loop and the tear-down, seen from outside
the real program running on Mesa's llvmpipe under Xvfb."""

import subprocess
import unittest

from korvale_e2e.facts import (GLEW_INIT_FAILS, KEY_POINT, REQUEST_CLOSE, START_FAILED, glew,
                               glfw)
from korvale_e2e.processes import Run, run_to_its_end
from korvale_e2e.traces import after_last_frame, frames, program_calls
from korvale_e2e.xserver import XServer

KEY_Q = glfw("GLFW_KEY_Q")
KEY_ESCAPE = glfw("GLFW_KEY_ESCAPE")

WINDOW_MESSAGE = ("Failed to create window. If you are using an Intel GPU, please note that they "
                  "are not compatible with OpenGL 3.3\n")


def names(calls):
    return [call.name for call in calls]


class TracedRun(unittest.TestCase):
    """One run ended with Q, traced at both the GL and the GLFW level."""

    @classmethod
    def setUpClass(cls):
        with XServer() as x, Run(x, trace=True, log_glfw=True) as run:
            run.wait_for_window(x)
            run.wait_for_swaps(3)  # a few quiet frames before the one that ends the run
            x.press("q")
            cls.result = run.finish()
        cls.frames = frames(cls.result.gl_calls)

    def test_run_ends_with_status_zero(self):
        self.assertEqual(self.result.status, 0)
        self.assertGreaterEqual(len(self.frames), 3)

    def test_start_up_sets_hints_only_after_glfw_started(self):
        self.assertEqual(self.result.glfw_calls[:14], [
            "glfwInit() = 1 [glewExperimental=1]",
            "glfwWindowHint(0x%x, 0x4)" % glfw("GLFW_SAMPLES"),
            "glfwWindowHint(0x%x, 0x3)" % glfw("GLFW_CONTEXT_VERSION_MAJOR"),
            "glfwWindowHint(0x%x, 0x3)" % glfw("GLFW_CONTEXT_VERSION_MINOR"),
            "glfwWindowHint(0x%x, 0x1)" % glfw("GLFW_OPENGL_FORWARD_COMPAT"),
            "glfwWindowHint(0x%x, 0x%x)" % (glfw("GLFW_OPENGL_PROFILE"),
                                            glfw("GLFW_OPENGL_CORE_PROFILE")),
            'glfwCreateWindow(800, 450, "Korvale", NULL, NULL) = window',
            "glfwMakeContextCurrent(window)",
            "glewInit() = 0 [glewExperimental=1]",
            "glfwSetInputMode(window, 0x%x, 0x1)" % glfw("GLFW_STICKY_KEYS"),
            "glfwGetWindowSize(window) = 800 x 450",
            "glfwGetFramebufferSize(window) = 800 x 450",
            "glfwSetFramebufferSizeCallback(window, callback) = NULL",
            "glfwSetWindowSizeCallback(window, callback) = NULL",
        ])

    def test_context_is_core_3_3_forward_compatible(self):
        create = [c for c in self.result.gl_calls if c.name == "glXCreateContextAttribsARB"]
        self.assertEqual(len(create), 1)
        self.assertIn("GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3, "
                      "GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, "
                      "GLX_CONTEXT_FLAGS_ARB, GLX_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB",
                      create[0].arguments)

    def test_gpu_objects_are_made_before_the_first_frame(self):
        calls = program_calls(self.result.gl_calls)
        before_first_frame = calls[:names(calls).index("glClear")]
        self.assertEqual([str(c) for c in before_first_frame[:4]], [
            "glClearColor(red = 0, green = 0, blue = 0, alpha = 1)",
            "glGenVertexArrays(n = 1, arrays = &1)",
            "glBindVertexArray(array = 1)",
            "glEnable(cap = GL_DEPTH_TEST)",
        ])
        self.assertEqual([str(c) for c in before_first_frame[-3:]], [
            "glGenBuffers(n = 1, buffers = &1)",
            "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 1)",
            "glBufferData(target = GL_ARRAY_BUFFER, size = 4000, data = blob(4000), "
            "usage = GL_STATIC_DRAW)",
        ])

    def test_every_frame_clears_draws_sixty_vertices_and_swaps(self):
        for frame in self.frames:
            self.assertEqual(str(frame[0]), "glClear(mask = GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT)")
            self.assertEqual([str(c) for c in frame[-6:-1]], [
                "glEnableVertexAttribArray(index = 0)",
                "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 1)",
                "glVertexAttribPointer(index = 0, size = 3, type = GL_FLOAT, normalized = GL_FALSE, "
                "stride = 0, pointer = NULL)",
                "glDrawArrays(mode = GL_TRIANGLES, first = 0, count = 60)",
                "glDisableVertexAttribArray(index = 0)",
            ])
            self.assertEqual(frame[-1].name, "glXSwapBuffers")

    def test_every_frame_swaps_polls_then_tests_the_keys(self):
        loop = self.result.glfw_calls[self.result.glfw_calls.index("glfwSwapBuffers(window)"):]
        frame_count = loop.count("glfwSwapBuffers(window)")
        self.assertEqual(frame_count, len(self.frames))
        quiet_frame = ["glfwSwapBuffers(window)", "glfwPollEvents()",
                       "glfwGetKey(window, %d) = 0" % KEY_Q,
                       "glfwGetKey(window, %d) = 0" % KEY_ESCAPE,
                       "glfwWindowShouldClose(window) = 0"]
        last_frame = ["glfwSwapBuffers(window)", "glfwPollEvents()",
                      "glfwGetKey(window, %d) = 1" % KEY_Q, "glfwTerminate()"]
        self.assertEqual(loop, quiet_frame * (frame_count - 1) + last_frame)

    def test_program_sets_no_viewport(self):
        self.assertNotIn("glViewport", names(program_calls(self.result.gl_calls)))

    def test_tear_down_deletes_buffer_program_vertex_array_then_ends_glfw(self):
        calls = program_calls(self.result.gl_calls)
        last_swap = max(i for i, c in enumerate(calls) if c.name == "glXSwapBuffers")
        tear_down = calls[last_swap + 1:]
        self.assertEqual(names(tear_down[:3]),
                         ["glDeleteBuffers", "glDeleteProgram", "glDeleteVertexArrays"])
        self.assertEqual(tear_down[0].arguments, "n = 1, buffers = &1")
        self.assertEqual(tear_down[2].arguments, "n = 1, arrays = &1")
        # glfwTerminate releases and destroys the context after the deletions.
        self.assertEqual(names(tear_down[3:]),
                         ["glXMakeCurrent", "glXDestroyWindow", "glXDestroyContext"])

    def test_start_up_prints_one_line_of_its_own_and_nothing_on_stderr(self):
        self.assertEqual(self.result.stdout.splitlines()[0], "Window: 800")
        self.assertNotIn("Window:", "\n".join(self.result.stdout.splitlines()[1:]))
        # apitrace reports on stderr itself; every line there must be its own.
        own = [l for l in self.result.stderr.splitlines() if not l.startswith("apitrace:")]
        self.assertEqual(own, [])


class EndingTheRun(unittest.TestCase):
    """Q, Escape and a close request end the run after the frame in which they are seen."""

    def run_until(self, action):
        with XServer() as x, Run(x, log_glfw=True) as run:
            window = run.wait_for_window(x)
            action(x, window)
            result = run.finish()
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        return after_last_frame(result.glfw_calls)

    def test_each_way_out_ends_after_the_current_frame(self):
        cases = {
            "q": (lambda x, w: x.press("q"),
                  ["glfwGetKey(window, %d) = 1" % KEY_Q]),
            "escape": (lambda x, w: x.press("Escape"),
                       ["glfwGetKey(window, %d) = 0" % KEY_Q,
                        "glfwGetKey(window, %d) = 1" % KEY_ESCAPE]),
            "close request": (lambda x, w: subprocess.run([str(REQUEST_CLOSE), str(w)],
                                                          env=x.env(), check=True),
                              ["glfwGetKey(window, %d) = 0" % KEY_Q,
                               "glfwGetKey(window, %d) = 0" % KEY_ESCAPE,
                               "glfwWindowShouldClose(window) = 1"]),
            "q held": (lambda x, w: (x.xdotool("mousemove", *KEY_POINT),
                                     x.xdotool("keydown", "q")),
                       ["glfwGetKey(window, %d) = 1" % KEY_Q]),
        }
        for name, (action, last_test) in cases.items():
            with self.subTest(name):
                self.assertEqual(self.run_until(action), last_test + ["glfwTerminate()"])

    def test_event_pending_at_start_still_gets_one_full_frame(self):
        # The press and release (or the close request) reach the X server before the first
        # frame; the release is also delivered before the test, so only sticky keys keep Q.
        for name, command in {"q": "xdotool key --delay 0 q",
                              "escape": "xdotool key --delay 0 Escape",
                              "close": "%s $KORVALE_X11_WINDOW" % REQUEST_CLOSE}.items():
            with self.subTest(name), XServer() as x:
                x.xdotool("mousemove", *KEY_POINT)
                result = run_to_its_end(x, trace=True, log_glfw=True,
                                        env={"KORVALE_AT_START": command})
                self.assertEqual(result.status, 0)
                self.assertEqual(result.glfw_calls.count("glfwSwapBuffers(window)"), 1)
                frame, = frames(result.gl_calls)
                self.assertEqual(frame[0].name, "glClear")
                self.assertIn("glDrawArrays", names(frame))


    def test_with_q_and_escape_both_down_escape_is_never_asked_about(self):
        with XServer() as x:
            x.xdotool("mousemove", *KEY_POINT)
            result = run_to_its_end(x, log_glfw=True,
                                    env={"KORVALE_AT_START": "xdotool keydown Escape keydown q"})
            x.xdotool("keyup", "q", "Escape")
        self.assertEqual(result.status, 0)
        self.assertEqual(after_last_frame(result.glfw_calls),
                         ["glfwGetKey(window, %d) = 1" % KEY_Q, "glfwTerminate()"])
        self.assertNotIn("glfwGetKey(window, %d)" % KEY_ESCAPE, "\n".join(result.glfw_calls))
        self.assertNotIn("glfwWindowShouldClose", "\n".join(result.glfw_calls))


class FailedStart(unittest.TestCase):
    """Each way start-up can fail, made to happen for real: the message, no crash, status 4."""

    def assert_failed_start(self, result, message):
        self.assertEqual(result.stderr, message)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.status, START_FAILED)  # a signal would give a negative status

    def test_no_display(self):
        result = run_to_its_end(None, log_glfw=True)
        self.assert_failed_start(result, "Failed to initialize GLFW :(\n")
        self.assertEqual(result.glfw_calls, ["glfwInit() = 0 [glewExperimental=1]"])

    def test_no_3_3_core_context(self):
        with XServer() as x:
            result = run_to_its_end(x, trace=True, log_glfw=True,
                                    env={"MESA_GL_VERSION_OVERRIDE": "3.2"})
        # apitrace announces itself on stderr; the program's own lines are the rest.
        result.stderr = "".join(l for l in result.stderr.splitlines(True)
                                if not l.startswith("apitrace:"))
        self.assert_failed_start(result, WINDOW_MESSAGE)
        self.assertEqual(result.glfw_calls[-2:], [
            'glfwCreateWindow(800, 450, "Korvale", NULL, NULL) = NULL', "glfwTerminate()"])
        self.assertEqual([c.name for c in result.gl_calls if c.name.startswith("gl")
                          and not c.name.startswith("glX")], [])

    def test_gl_loader_failure_does_not_wait_when_input_is_at_its_end(self):
        with XServer() as x:
            result = run_to_its_end(x, log_glfw=True, preload=[GLEW_INIT_FAILS])
        self.assert_failed_start(result, "Failed to initialize GLEW\n")
        self.assertEqual(result.glfw_calls[-4:], [
            "glfwMakeContextCurrent(window)",
            "glewInit() = %d [glewExperimental=1]" % glew("GLEW_ERROR_NO_GL_VERSION"),
            "glfwTerminate()",
            # the one question main asks afterwards: is a context current? (no)
            "glfwGetCurrentContext() = NULL"])

    def test_gl_loader_failure_waits_for_one_character_with_the_window_open(self):
        with XServer() as x, Run(x, preload=[GLEW_INIT_FAILS], stdin=subprocess.PIPE) as run:
            run.wait_for_stderr("Failed to initialize GLEW\n")
            run.wait_until_reading_standard_input()
            # The window system is ended only after the key: the window is still shown.
            self.assertIsNotNone(x.find_window(), "no visible window titled Korvale while "
                                 "the program waits for a key")
            run.process.stdin.write(b"\n")
            run.process.stdin.flush()
            result = run.finish()
        self.assert_failed_start(result, "Failed to initialize GLEW\n")


if __name__ == "__main__":
    unittest.main()
