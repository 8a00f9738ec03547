"""Runs one end-to-end test script with unittest, as CTest does:
    python3 run.py MODULE [--part all|sure|may-skip]
The tests marked may_skip (korvale_e2e.skips: they skip where the machine
lacks something they need) can run as a part of their own, so that CTest shows
their skips in an entry of their own. A run ends with the status in
KORVALE_SKIPPED_STATUS (CTest's SKIP_RETURN_CODE), when that is set, only when
something skipped and nothing passed: a run that passed something passes, so
that a skip never hides a pass. Either way its output ends with a line for each
skip and its reason, which scripts/test gathers after CTest's summary."""

import argparse
import os
import sys
import unittest

from korvale_e2e.skips import marked_may_skip

# The start of each skip's closing line, which scripts/test looks for.
SKIP_LINE = "SKIPPED:"


def each_test(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from each_test(item)
        else:
            yield item


class Result(unittest.TextTestResult):
    """unittest's result that also counts what passed: a test, or one case of its
    subTest table."""

    passed = 0

    def addSuccess(self, test):
        super().addSuccess(test)
        self.passed += 1

    def addSubTest(self, test, subtest, outcome):
        super().addSubTest(test, subtest, outcome)
        if outcome is None:
            self.passed += 1


def status(result, skipped_status):
    """The run's status: 1 for a failure, the skipped status when something skipped and
    nothing passed, 0 otherwise."""
    if not result.wasSuccessful():
        return 1
    if skipped_status and result.skipped and not result.passed:
        return int(skipped_status)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("module")
    parser.add_argument("--part", choices=["all", "sure", "may-skip"], default="all")
    arguments = parser.parse_args()
    tests = [test for test in each_test(unittest.defaultTestLoader.loadTestsFromName(
        arguments.module))
        if arguments.part == "all" or (arguments.part == "may-skip") == marked_may_skip(test)]
    if not tests:
        print("run.py: no %s tests in %s" % (arguments.part, arguments.module), file=sys.stderr)
        return 1
    result = unittest.TextTestRunner(verbosity=2, resultclass=Result).run(
        unittest.TestSuite(tests))
    # unittest's runner writes to standard error; these lines close it.
    for test, reason in result.skipped:
        print("%s %s: %s" % (SKIP_LINE, test.id(), reason), file=sys.stderr)
    return status(result, os.environ.get("KORVALE_SKIPPED_STATUS"))


if __name__ == "__main__":
    sys.exit(main())
