"""The build installed as a user would install it."""

import subprocess

from .facts import BUILD, CMAKE, WAIT_LIMIT


def install(prefix):
    """Installs the build into prefix with cmake --install."""
    subprocess.run([CMAKE, "--install", str(BUILD), "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL, timeout=WAIT_LIMIT)
