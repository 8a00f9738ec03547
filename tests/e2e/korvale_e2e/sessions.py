"""The environment a desktop session gives a program: an X11 session on a
private X screen, a Wayland session on a compositor, or a console login. What
each holds is written once, in scripts/settings.sh, which scripts/with-xvfb
reads too. The servers the tests start (compositors, window managers) draw with
the first of the drivers there, whatever driver the program is tested on."""

import os
from pathlib import Path

from .drivers import DRIVERS, with_driver
from .facts import SETTINGS

# An X11 session's variables; a Wayland session's are the same but its type.
X11_SESSION = dict(variable.split("=", 1) for variable in SETTINGS["x11_session"])
WAYLAND_SESSION = {**X11_SESSION, "XDG_SESSION_TYPE": "wayland"}
# The driver of the servers: always the same, so that a server is not what a driver changes.
SERVERS_DRIVER = next(iter(DRIVERS))


def session_env(runtime, session_type, **extra):
    """This process's environment as a login session of that type gives it to a program: its
    own runtime folder (mode 0700, as logind makes it), no display of any kind and the
    variables of the servers' driver, then extra."""
    runtime = Path(runtime)
    runtime.mkdir(mode=0o700, exist_ok=True)
    env = with_driver(os.environ, SERVERS_DRIVER)
    for name in SETTINGS["display_variables"]:
        env.pop(name, None)
    env["XDG_RUNTIME_DIR"] = str(runtime)
    env["XDG_SESSION_TYPE"] = session_type
    env.update({k: str(v) for k, v in extra.items()})
    return env


def x11_env(runtime, display, **extra):
    """The environment of a program in an X11 desktop session on that display."""
    return session_env(runtime, X11_SESSION["XDG_SESSION_TYPE"],
                       **{**X11_SESSION, "DISPLAY": display, **extra})


def wayland_env(runtime, socket, glfw_folder=None, **extra):
    """The environment of a program in a Wayland desktop session on the compositor that
    listens on socket (None: the program looks for wayland-0) in the runtime folder, with
    a GLFW that runs on Wayland from glfw_folder when the system's does not."""
    env = session_env(runtime, WAYLAND_SESSION["XDG_SESSION_TYPE"], **WAYLAND_SESSION)
    if socket is not None:
        env["WAYLAND_DISPLAY"] = socket
    if glfw_folder is not None:
        env["LD_LIBRARY_PATH"] = os.pathsep.join(
            [str(glfw_folder)] + [p for p in [env.get("LD_LIBRARY_PATH")] if p])
    env.update({k: str(v) for k, v in extra.items()})
    return env
