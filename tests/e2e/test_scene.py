"""The scene as the real program draws it: what it hands the shader program,
traced with apitrace, and what the window shows, read from a screenshot."""

import shutil
import struct
import tempfile
import unittest
from pathlib import Path

from korvale_e2e.facts import (CAMERA_POSITION, LIGHT_COLOUR, LIGHT_POSITION, OBJECT_COLOUR,
                               REPO)
from korvale_e2e.processes import Run, wait_until
from korvale_e2e.scene_picture import ScenePictureChecks
from korvale_e2e.traces import frames, program_calls
from korvale_e2e.xserver import XServer


def f32(value):
    """The single-precision float nearest to value, as a Python float."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def same_floats(actual, expected, ignore_zero_sign=False):
    def bits(value):
        if ignore_zero_sign and value == 0.0:
            value = 0.0
        return struct.pack("<f", value)
    return [bits(a) for a in actual] == [bits(f32(e)) for e in expected]


# Printed single-precision values of the projection for a field of view of 1.4,
# aspect 800/450, near 0.1 and far 100, column by column.
PROJECTION = [0.6678235, 0, 0, 0,
              0, 1.1872418, 0, 0,
              0, 0, -1.002002, -1,
              0, 0, -0.2002002, 0]
TRANSLATION_BACK_5 = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1]
IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]


def uniform_sets(calls):
    """(name, setter, value) for each look-up by name followed by the call that uses it."""
    sets = []
    for lookup, setter in zip(calls, calls[1:]):
        if lookup.name == "glGetUniformLocation":
            value = setter.values.get("value")
            if value is None:
                value = [setter.values[k] for k in ("v0", "v1", "v2") if k in setter.values]
            sets.append((lookup.values["name"], setter.name, value))
    return sets


def traced_run(xserver, cwd=REPO, during_run=None):
    """A traced and logged run of a few frames, ended with Q. during_run(run, window), when
    given, acts on the running program before Q is pressed."""
    with Run(xserver, trace=True, log_glfw=True, env={"KORVALE_GL_ERRORS": 1}, cwd=cwd) as run:
        window = run.wait_for_window(xserver)
        run.wait_for_swaps(3)
        if during_run:
            during_run(run, window)
        xserver.press("q")
        return run.finish()


def window_size(xserver, window):
    shell = xserver.xdotool("getwindowgeometry", "--shell", str(window)).stdout
    fields = dict(line.split("=", 1) for line in shell.split())
    return int(fields["WIDTH"]), int(fields["HEIGHT"])


class SceneUniforms(unittest.TestCase):
    """One run whose window is made smaller half-way: the program takes no notice of it."""

    @classmethod
    def setUpClass(cls):
        def resize(run, window):
            x.xdotool("windowsize", str(window), "500", "300")
            cls.resized = wait_until(lambda: window_size(x, window) == (500, 300), "resize")
            cls.frames_before_resize = run.swaps()
            run.wait_for_swaps(cls.frames_before_resize + 3)

        with XServer() as x:
            cls.result = traced_run(x, during_run=resize)
        cls.calls = program_calls(cls.result.gl_calls)
        cls.frames = frames(cls.result.gl_calls)

    def test_run_raises_no_gl_error(self):
        self.assertEqual(self.result.status, 0)
        self.assertEqual([l for l in self.result.glfw_calls if l.startswith("glGetError")], [])

    def test_projection_is_set_once_before_the_first_frame(self):
        first_clear = [c.name for c in self.calls].index("glClear")
        sets = [s for s in uniform_sets(self.calls) if s[0] == "projection"]
        self.assertEqual(len(sets), 1)
        self.assertEqual(sets[0][1], "glUniformMatrix4fv")
        self.assertTrue(same_floats(sets[0][2], PROJECTION), sets[0][2])
        setup = uniform_sets(self.calls[:first_clear])
        self.assertEqual([s[0] for s in setup], ["projection"])
        # made current right before it is given the projection
        use = [c for c in self.calls[:first_clear] if c.name == "glUseProgram"]
        self.assertEqual(len(use), 1)

    def test_every_frame_makes_the_program_current_then_sets_six_uniforms_in_order(self):
        program = [c for c in self.calls if c.name == "glUseProgram"][0].values["program"]
        self.assertGreater(len(self.frames), 1)
        for frame in self.frames:
            self.assertEqual(frame[1].name, "glUseProgram")
            self.assertEqual(frame[1].values["program"], program)
            sets = uniform_sets(frame)
            self.assertEqual([(n, s) for n, s, _ in sets], [
                ("objectColor", "glUniform3f"), ("lightColor", "glUniform3f"),
                ("lightPos", "glUniform3f"), ("viewPos", "glUniform3fv"),
                ("view", "glUniformMatrix4fv"), ("model", "glUniformMatrix4fv")])
            values = [v for _, _, v in sets]
            for actual, expected in zip(values[:4], [OBJECT_COLOUR, LIGHT_COLOUR,
                                                     LIGHT_POSITION, CAMERA_POSITION]):
                self.assertTrue(same_floats(actual, expected), (actual, expected))
            self.assertTrue(same_floats(values[4], TRANSLATION_BACK_5, ignore_zero_sign=True))
            self.assertTrue(same_floats(values[5], IDENTITY))
            lookups = [c for c in frame if c.name == "glGetUniformLocation"]
            self.assertTrue(all(c.values["program"] == program for c in lookups))

    def test_resizing_changes_neither_projection_nor_viewport(self):
        # The checks above cover the frames drawn after the resize as well.
        self.assertTrue(self.resized)
        self.assertGreater(len(self.frames), self.frames_before_resize)
        self.assertNotIn("glViewport", [c.name for c in self.calls])


class ShadersWithoutUniforms(unittest.TestCase):

    def test_pair_declaring_no_uniform_builds_renders_and_exits_zero(self):
        folder = Path(tempfile.mkdtemp(prefix="korvale-shaders-"))
        try:
            (folder / "src").mkdir()
            (folder / "src/shader.vert").write_text(
                "#version 330 core\nlayout(location = 0) in vec3 position;\n"
                "void main() { gl_Position = vec4(position, 1.0); }\n")
            (folder / "src/shader.frag").write_text(
                "#version 330 core\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n")
            with XServer() as x:
                result = traced_run(x, cwd=folder)
        finally:
            shutil.rmtree(folder)
        self.assertEqual(result.status, 0)
        self.assertEqual([l for l in result.glfw_calls if l.startswith("glGetError")], [])
        calls = program_calls(result.gl_calls)
        lookups = [c for c in calls if c.name == "glGetUniformLocation"]
        self.assertGreater(len(lookups), 6)
        self.assertEqual({c.result for c in lookups}, {"-1"})
        setters = [c for c in calls if c.name.startswith("glUniform")]
        self.assertGreater(len(setters), 6)
        self.assertEqual({c.values["location"] for c in setters}, {-1})
        for frame in frames(result.gl_calls):
            self.assertIn("glDrawArrays", [c.name for c in frame])


class Picture(ScenePictureChecks, unittest.TestCase):
    display = XServer


if __name__ == "__main__":
    unittest.main()
