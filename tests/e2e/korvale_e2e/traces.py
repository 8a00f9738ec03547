"""The GL calls of a run as apitrace recorded them: every call with its
arguments as apitrace dump prints them and its values exact, the program's
own calls among them, and those split into frames; and the GLFW calls of a run
after its last frame."""

import io
import pickle
import re
import subprocess
from dataclasses import dataclass

from .facts import WAIT_LIMIT


@dataclass
class Call:
    number: int
    name: str
    arguments: str  # as apitrace dump prints them (floats to 7 digits)
    values: dict    # the recorded values themselves, floats exact
    result: str     # what the call returned, as apitrace dump prints it, or ""

    def __str__(self):
        return "%s(%s)" % (self.name, self.arguments)


CALL_START = re.compile(r"^(\d+) (\w+)\(")
CALL_LINE = re.compile(r"^(\d+) (\w+)\((.*)\)( = .*)?$", re.DOTALL)


def dump_calls(trace_path):
    """Every call apitrace recorded, in order, leaving out the ones it marks as fake."""
    dump = subprocess.run(["apitrace", "dump", "--color=never", str(trace_path)], check=True,
                          stdout=subprocess.PIPE, text=True, errors="replace",
                          timeout=WAIT_LIMIT).stdout
    entries = []
    for line in dump.splitlines():
        if CALL_START.match(line):
            entries.append(line)
        elif entries and line:
            entries[-1] += "\n" + line  # a string argument that spans lines
    values = recorded_values(trace_path)
    calls = []
    for entry in entries:
        if entry.endswith("// fake"):
            continue
        match = CALL_LINE.match(entry)
        if match:
            number = int(match.group(1))
            calls.append(Call(number, match.group(2), match.group(3), values.get(number, {}),
                              (match.group(4) or "")[3:]))
    return calls


class _Recorded:
    """Stands in for the classes apitrace's pickles name (pointers, enums, ...)."""

    def __init__(self, *arguments):
        self.arguments = arguments

    def __setstate__(self, state):
        self.state = state


class _Unpickler(pickle.Unpickler):
    def find_class(self, module, name):
        return type(name, (_Recorded,), {})


def _call_fields(pickled_call):
    """(number, name, arguments) of one pickled call. apitrace's releases differ in what
    they put between the number and the name (apitrace 12 added the thread's id), so the
    name is found as the first string after the number, and the arguments, a list of
    (name, value) pairs, follow it."""
    number = pickled_call[0]
    for index, field in enumerate(pickled_call[1:], 1):
        if isinstance(field, str):
            return number, field, pickled_call[index + 1]
    raise ValueError("no call name in apitrace's pickled call %r" % (pickled_call,))


def recorded_values(trace_path):
    """Argument values of every call by call number, from apitrace's pickle output, in
    which a float argument is the recorded float itself rather than seven digits of it."""
    pickled = subprocess.run(["apitrace", "pickle", str(trace_path)], check=True,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             timeout=WAIT_LIMIT).stdout
    stream = io.BytesIO(pickled)
    unpickler = _Unpickler(stream)
    values = {}
    while stream.tell() < len(pickled):
        number, _name, arguments = _call_fields(unpickler.load())
        values[number] = dict(arguments)
    return values


# GLEW asks the driver for its version and extensions inside glewInit.
GLEW_PROBES = {"glGetString", "glGetStringi", "glGetIntegerv", "glGetError"}


def program_calls(calls):
    """The GL calls of the program itself: from the first call after glewInit's probing
    (which follows the program's own glXMakeCurrent) to the end, leaving out GLX."""
    last_make_current = max(i for i, c in enumerate(calls)
                            if c.name == "glXMakeCurrent" and "ctx = NULL" not in c.arguments
                            and i < _index_of_clear_colour(calls))
    own = []
    for call in calls[last_make_current + 1:]:
        if not own and call.name in GLEW_PROBES:
            continue
        own.append(call)
    return own


def _index_of_clear_colour(calls):
    found = [i for i, c in enumerate(calls) if c.name == "glClearColor"]
    return found[0] if found else len(calls)


def frames(calls):
    """The program's calls split at each buffer swap: one list per frame, the swap last."""
    result, current = [], None
    for call in program_calls(calls):
        if call.name == "glClear":
            current = []
        if current is not None:
            current.append(call)
        if call.name == "glXSwapBuffers" and current is not None:
            result.append(current)
            current = None
    return result


def after_last_frame(glfw_calls):
    """The GLFW calls that follow the last buffer swap and its event poll."""
    last_swap = max(i for i, line in enumerate(glfw_calls) if line.startswith("glfwSwapBuffers"))
    assert glfw_calls[last_swap + 1] == "glfwPollEvents()"
    return glfw_calls[last_swap + 2:]
