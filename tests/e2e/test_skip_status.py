"""How run.py reports a script's skips to CTest, on fixture scripts of tests that
pass, skip and fail: the skipped status only when something skipped and nothing
passed, so that a skip never hides a pass, and a closing line for every skip
with its reason, whatever the status."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

from korvale_e2e.facts import WAIT_LIMIT

HERE = Path(__file__).resolve().parent
# Any status CTest would take for a skip; not 0 or 1, which mean pass and fail.
SKIPPED = 77

# Pieces of fixture scripts: a class of tests each, by what its tests do.
PIECES = {
    "passes": """
        class Passes(unittest.TestCase):
            def test_passes(self):
                pass
        """,
    "skips": """
        class Skips(unittest.TestCase):
            def test_skips(self):
                self.skipTest("no frobnicator here")
        """,
    "class_skips": """
        class ClassSkips(unittest.TestCase):
            @classmethod
            def setUpClass(cls):
                raise unittest.SkipTest("no desktop here")
            def test_one(self):
                pass
            def test_two(self):
                pass
        """,
    "subtest_skips": """
        class Table(unittest.TestCase):
            def test_rows(self):
                for row in ("here", "missing"):
                    with self.subTest(row):
                        if row == "missing":
                            self.skipTest("row missing")
        """,
    "fails": """
        class Fails(unittest.TestCase):
            def test_fails(self):
                self.fail("as it should")
        """,
}

# Each fixture script (its pieces), the status expected with and without
# KORVALE_SKIPPED_STATUS, and the skips expected at the end of its output (what
# skipped, and the reason).
CASES = [
    (["passes"], 0, 0, []),
    (["skips"], SKIPPED, 0, [("Skips.test_skips", "no frobnicator here")]),
    (["passes", "skips"], 0, 0, [("Skips.test_skips", "no frobnicator here")]),
    (["class_skips"], SKIPPED, 0, [("ClassSkips", "no desktop here")]),
    (["passes", "class_skips"], 0, 0, [("ClassSkips", "no desktop here")]),
    (["subtest_skips"], 0, 0, [("Table.test_rows", "row missing")]),
    (["skips", "fails"], 1, 1, [("Skips.test_skips", "no frobnicator here")]),
]


def run_fixture(folder, pieces, skipped_status):
    """Runs a fixture script of those pieces through run.py, as CTest does; its status and
    its standard error."""
    name = "fixture_" + "_".join(pieces)
    source = "import unittest\n" + "".join(textwrap.dedent(PIECES[p]) for p in pieces)
    (folder / (name + ".py")).write_text(source)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(folder), str(HERE)]))
    env.pop("KORVALE_SKIPPED_STATUS", None)
    if skipped_status:
        env["KORVALE_SKIPPED_STATUS"] = str(skipped_status)
    run = subprocess.run([sys.executable, str(HERE / "run.py"), name], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         timeout=WAIT_LIMIT)
    return run.returncode, run.stderr


class SkipStatus(unittest.TestCase):

    def test_each_fixture_script(self):
        with tempfile.TemporaryDirectory(prefix="korvale-skips-") as folder:
            for pieces, status, status_by_hand, skips in CASES:
                with self.subTest(pieces):
                    returned, stderr = run_fixture(Path(folder), pieces, SKIPPED)
                    self.assertEqual(returned, status, stderr)
                    closing = [line for line in stderr.splitlines()
                               if line.startswith("SKIPPED: ")]
                    self.assertEqual(len(closing), len(skips), stderr)
                    for line, (what, reason) in zip(closing, skips):
                        self.assertIn(what, line)
                        self.assertTrue(line.endswith(": " + reason), line)
                    # Run by hand, without CTest's status to give, a skip ends with 0.
                    self.assertEqual(run_fixture(Path(folder), pieces, None)[0],
                                     status_by_hand)


if __name__ == "__main__":
    unittest.main()
