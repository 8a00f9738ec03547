"""The OpenGL driver the tests run on: the one KORVALE_DRIVER names among the
drivers of scripts/settings.sh (the first unless told), and the variables that
have Mesa pick it. A driver variable exported with another value is an error,
never silently replaced. Run as a script, prints the shell commands that give
the environment the chosen driver's variables and no others (scripts/test
evaluates them), or fails with the reason:
    python3 drivers.py"""

import os
import shlex
import sys

if __package__:
    from .facts import SETTINGS
else:  # run as a script, from the shell
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from korvale_e2e.facts import SETTINGS

# Each driver's variables, in the order settings.sh lists the drivers.
DRIVERS = {name: dict(variable.split("=", 1) for variable in SETTINGS["driver_" + name])
           for name in SETTINGS["drivers"]}
# Every variable that picks a driver: the tests take these from the chosen driver alone.
DRIVER_VARIABLES = sorted({name for variables in DRIVERS.values() for name in variables})


class DriverError(Exception):
    """The environment asks for no driver the tests know, or for two at once."""


def chosen_driver(environ=os.environ):
    """The name of the driver the tests run on, from that environment."""
    name = environ.get("KORVALE_DRIVER") or next(iter(DRIVERS))
    if name not in DRIVERS:
        raise DriverError("KORVALE_DRIVER=%s: the tests run on %s" % (name, ", ".join(DRIVERS)))
    differing = [variable for variable in DRIVER_VARIABLES
                 if variable in environ and environ[variable] != DRIVERS[name].get(variable)]
    if differing:
        raise DriverError(
            "%s exported, but the tests are to run on %s (%s), which sets %s: "
            "name the driver in KORVALE_DRIVER (one of %s) and unset %s"
            % (" ".join("%s=%s" % (v, environ[v]) for v in differing), name,
               ("KORVALE_DRIVER=" + name) if environ.get("KORVALE_DRIVER")
               else "KORVALE_DRIVER unset",
               " ".join("%s=%s" % item for item in DRIVERS[name].items()), ", ".join(DRIVERS),
               " ".join(differing)))
    return name


def with_driver(env, name):
    """env with the driver variables of that driver, and no others."""
    env = {key: value for key, value in env.items() if key not in DRIVER_VARIABLES}
    env.update(DRIVERS[name], KORVALE_DRIVER=name)
    return env


def drew_with(renderer, name):
    """Whether a renderer string (GL_RENDERER) is that of a context the named driver
    made."""
    return renderer.startswith(name)


def main():
    try:
        name = chosen_driver()
    except DriverError as error:
        print("drivers: %s" % error, file=sys.stderr)
        return 1
    print("unset %s" % " ".join(DRIVER_VARIABLES))
    for variable, value in with_driver({}, name).items():
        print("export %s=%s" % (variable, shlex.quote(value)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
