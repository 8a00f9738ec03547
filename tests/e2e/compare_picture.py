"""Compares a screenshot of Korvale's window with the picture the program is meant to
show (docs/korvale.png), by the end-to-end tests' rule (korvale_e2e.pictures): prints
how many pixels differ at all, and fails when any is off the picture by that rule.
Used where the program runs outside the test suite (scripts/cross-program).
Usage: python3 tests/e2e/compare_picture.py SCREENSHOT"""

import sys

from korvale_e2e.pictures import (check_picture, differing_pixels, read_picture,
                                  reference_picture)


def main():
    ours = read_picture(sys.argv[1])
    reference = reference_picture()
    if ours.shape == reference.shape:
        print("%d of %d pixels differ from the reference picture at all"
              % (differing_pixels(ours, reference), ours.shape[0] * ours.shape[1]))
    try:
        check_picture(ours, "compared")
    except AssertionError as failure:
        print("compare_picture: %s" % failure, file=sys.stderr)
        return 1
    print("The picture is the reference picture by the tests' rule")
    return 0


if __name__ == "__main__":
    sys.exit(main())
