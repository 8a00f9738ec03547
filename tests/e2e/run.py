"""Runs one end-to-end test script with unittest, as CTest does:
    python3 run.py MODULE [--part all|sure|may-skip]
The tests marked may_skip (korvale_e2e.skips: they skip where the machine
lacks something they need) can run as a part of their own, so that CTest shows
their skips without hiding the other tests' passes. With every test passed or skipped and
at least one skipped, the run ends with the status in KORVALE_SKIPPED_STATUS
(CTest's SKIP_RETURN_CODE) when that is set, and with 0 otherwise."""

import argparse
import os
import sys
import unittest

from korvale_e2e.skips import marked_may_skip


def each_test(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from each_test(item)
        else:
            yield item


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
    result = unittest.TextTestRunner(verbosity=2).run(unittest.TestSuite(tests))
    if not result.wasSuccessful():
        return 1
    if result.skipped and os.environ.get("KORVALE_SKIPPED_STATUS"):
        return int(os.environ["KORVALE_SKIPPED_STATUS"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
