"""How the tests pick their OpenGL driver (docs/testing.md, "The drivers"):
llvmpipe unless KORVALE_DRIVER names another of the three; a driver variable
exported with another value than the chosen driver's stops the run with the
reason, never replaced without a word; what scripts/test evaluates gives the
chosen driver's variables and no other driver's."""

import os
import subprocess
import sys
import unittest
from pathlib import Path

from korvale_e2e.facts import WAIT_LIMIT

SCRIPT = Path(__file__).resolve().parent / "korvale_e2e/drivers.py"
# What picks each driver, as docs/testing.md and the README name them.
PICKS = {"llvmpipe": {"GALLIUM_DRIVER": "llvmpipe"}, "softpipe": {"GALLIUM_DRIVER": "softpipe"},
         "zink": {"MESA_LOADER_DRIVER_OVERRIDE": "zink"}}
OTHER_DRIVER_VARIABLES = ("GALLIUM_DRIVER", "MESA_LOADER_DRIVER_OVERRIDE")


def driver_environment(exported):
    """The status, the environment a shell has after evaluating what drivers.py printed
    for that environment, and what it said on standard error."""
    clean = {key: value for key, value in os.environ.items()
             if key not in ("KORVALE_DRIVER", "LIBGL_ALWAYS_SOFTWARE", *OTHER_DRIVER_VARIABLES)}
    # As scripts/test does it.
    shell = 'driver=$("$0" "$1") && eval "$driver" && env'
    run = subprocess.run(["sh", "-c", shell, sys.executable, str(SCRIPT)],
                         env={**clean, **exported}, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, timeout=WAIT_LIMIT)
    env = dict(line.split("=", 1) for line in run.stdout.splitlines() if "=" in line)
    return run.returncode, env, run.stderr


class DriverChoice(unittest.TestCase):

    def test_the_driver_named_or_llvmpipe_with_its_variables_alone(self):
        for exported, driver in [
                ({}, "llvmpipe"),
                ({"KORVALE_DRIVER": "softpipe"}, "softpipe"),
                ({"KORVALE_DRIVER": "zink"}, "zink"),
                # A variable that already has the chosen driver's value is no conflict.
                ({"KORVALE_DRIVER": "softpipe", "GALLIUM_DRIVER": "softpipe"}, "softpipe"),
                ({"LIBGL_ALWAYS_SOFTWARE": "1"}, "llvmpipe")]:
            with self.subTest(exported=exported):
                status, env, said = driver_environment(exported)
                self.assertEqual((status, said), (0, ""))
                self.assertEqual(env.get("KORVALE_DRIVER"), driver)
                self.assertEqual(env.get("LIBGL_ALWAYS_SOFTWARE"), "1")
                for variable in OTHER_DRIVER_VARIABLES:
                    self.assertEqual(env.get(variable), PICKS[driver].get(variable), variable)

    def test_a_driver_exported_otherwise_stops_the_run_with_the_reason(self):
        for exported, named in [
                ({"GALLIUM_DRIVER": "softpipe"}, "GALLIUM_DRIVER=softpipe"),
                ({"KORVALE_DRIVER": "zink", "GALLIUM_DRIVER": "llvmpipe"},
                 "GALLIUM_DRIVER=llvmpipe"),
                ({"MESA_LOADER_DRIVER_OVERRIDE": "zink"}, "MESA_LOADER_DRIVER_OVERRIDE=zink"),
                ({"KORVALE_DRIVER": "virgl"}, "KORVALE_DRIVER=virgl")]:
            with self.subTest(exported=exported):
                status, env, said = driver_environment(exported)
                self.assertNotEqual(status, 0)
                self.assertNotIn("KORVALE_DRIVER", {k for k in env if k not in exported})
                self.assertIn(named, said)
                self.assertEqual(said.count("\n"), 1, said)


if __name__ == "__main__":
    unittest.main()
