"""The mark of the tests that skip where the machine lacks something they need.
CTest runs the marked tests of a script as an entry of their own (run.py
--part may-skip), so that their skips show there without hiding the passes of
the others; and why a server cannot start here."""

import shutil


def may_skip(test):
    """Marks a test method, or a class of tests (and its subclasses), that may skip."""
    test.may_skip = True
    return test


def marked_may_skip(test):
    """Whether a unittest test case runs a method marked may_skip, or is of a class so
    marked."""
    method = getattr(test, getattr(test, "_testMethodName", ""), None)
    return getattr(method, "may_skip", False) or getattr(type(test), "may_skip", False)


def missing_commands(*commands):
    """Why a server cannot start here (the commands it needs that are not installed), or
    None."""
    missing = [command for command in commands if shutil.which(command) is None]
    return ("not installed: %s (scripts/setup test installs them)" % ", ".join(missing)
            if missing else None)
