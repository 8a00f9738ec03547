"""The environment a desktop session gives a program: an X11 session on a
private X screen, a Wayland session on a compositor, or a console login."""

import os
from pathlib import Path


def session_env(runtime, session_type, **extra):
    """This process's environment as a login session of that type gives it to a program: its
    own runtime folder (mode 0700, as logind makes it) and no display of any kind, then
    extra. Without them GLFW 3.4 tries Wayland first, and libwayland complains on standard
    error about the runtime folder, which a real session always has."""
    runtime = Path(runtime)
    runtime.mkdir(mode=0o700, exist_ok=True)
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"):
        env.pop(name, None)
    env["XDG_RUNTIME_DIR"] = str(runtime)
    env["XDG_SESSION_TYPE"] = session_type
    env.update({k: str(v) for k, v in extra.items()})
    return env


def x11_env(runtime, display, **extra):
    """The environment of a program in an X11 desktop session on that display."""
    return session_env(runtime, "x11", **{"DISPLAY": display, "GALLIUM_DRIVER": "llvmpipe",
                                          **extra})


def wayland_env(runtime, socket, glfw_folder=None, **extra):
    """The environment of a program in a Wayland desktop session on the compositor that
    listens on socket (None: the program looks for wayland-0) in the runtime folder, with
    a GLFW that runs on Wayland from glfw_folder when the system's does not."""
    env = session_env(runtime, "wayland", GALLIUM_DRIVER="llvmpipe")
    if socket is not None:
        env["WAYLAND_DISPLAY"] = socket
    if glfw_folder is not None:
        env["LD_LIBRARY_PATH"] = os.pathsep.join(
            [str(glfw_folder)] + [p for p in [env.get("LD_LIBRARY_PATH")] if p])
    env.update({k: str(v) for k, v in extra.items()})
    return env
