"""Facts written once for the scripts and the tests (scripts/settings.sh), and
the copies that must stay where another language needs them: each copy is
held to its home here."""

import re
import unittest

from harness import REPO, SETTINGS


def cpp_constant(path, name):
    """The value of a `const ... name = value;` in a C++ file."""
    match = re.search(r"\b%s = ([^;]+);" % name, (REPO / path).read_text())
    return match.group(1) if match else None


class SharedFacts(unittest.TestCase):

    def test_cpp_tests_wait_as_long_as_the_scripts_and_the_harness(self):
        self.assertEqual(cpp_constant("tests/support/child_process.h", "childTimeoutSeconds"),
                         SETTINGS["wait_seconds"])


if __name__ == "__main__":
    unittest.main()
