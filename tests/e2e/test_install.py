"""Korvale installed with cmake --install into a scratch prefix: the files and
where they land, the desktop entry and icons, and the launcher started from
other working directories on a private Xvfb screen."""

import configparser
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

from korvale_e2e.facts import (INSTALLED_FILES, KORVALE, NORMAL_RUN, REPO, START, START_FAILED,
                               VERTEX, WAIT_LIMIT, length_line)
from korvale_e2e.installs import install
from korvale_e2e.processes import Run
from korvale_e2e.skips import may_skip
from korvale_e2e.xserver import XServer



def installed_tree(prefix):
    """Every file and folder under prefix, by relative path, with its permission bits."""
    return {str(path.relative_to(prefix)): path.stat().st_mode & 0o7777
            for path in prefix.rglob("*")}


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path)
    return parser["Desktop Entry"]


def png_size(path):
    """Width and height from the PNG's header chunk, which always comes first."""
    data = path.read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise AssertionError("%s is not a PNG file" % path)
    return struct.unpack(">II", data[16:24])


class InstalledFiles(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(tempfile.mkdtemp(prefix="korvale-install-"))
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        cls.prefix = cls.scratch / "prefix"
        install(cls.prefix)

    def test_files_land_in_the_usual_places_readable_by_everyone(self):
        files = {path: mode for path, mode in installed_tree(self.prefix).items()
                 if not (self.prefix / path).is_dir()}
        folders = {mode for path, mode in installed_tree(self.prefix).items()
                   if (self.prefix / path).is_dir()}
        self.assertEqual(files, INSTALLED_FILES)
        self.assertEqual(folders, {0o755})

    def test_program_and_shaders_are_those_of_the_build(self):
        for installed, built in [("libexec/korvale/korvale", KORVALE),
                                 ("share/korvale/src/shader.vert", REPO / "src/shader.vert"),
                                 ("share/korvale/src/shader.frag", REPO / "src/shader.frag")]:
            with self.subTest(installed):
                self.assertEqual((self.prefix / installed).read_bytes(), built.read_bytes())

    @may_skip
    @unittest.skipUnless(shutil.which("desktop-file-validate"),
                         "desktop-file-validate (desktop-file-utils) is not installed")
    def test_desktop_entry_is_valid(self):
        checked = subprocess.run(
            ["desktop-file-validate", str(self.prefix / "share/applications/korvale.desktop")],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=WAIT_LIMIT)
        # It prints hints and errors, and fails only on errors: a clean entry prints nothing.
        self.assertEqual((checked.returncode, checked.stdout), (0, ""))

    def test_desktop_entry_starts_the_launcher_and_names_the_icons(self):
        entry = desktop_entry(self.prefix / "share/applications/korvale.desktop")
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Exec"], "korvale")
        self.assertTrue((self.prefix / "bin" / entry["Exec"]).is_file())
        self.assertEqual(entry["Icon"], "korvale")

    def test_icons_are_square_pngs_of_their_folder_size(self):
        for size in (48, 256):
            with self.subTest(size):
                icon = self.prefix / ("share/icons/hicolor/%dx%d/apps/korvale.png" % (size, size))
                self.assertEqual(png_size(icon), (size, size))


class Launcher(unittest.TestCase):
    """The installed launcher, each case in its own freshly installed prefix."""

    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(XServer())

    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp(prefix="korvale-launcher-")).resolve()
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.scratch.chmod(0o755)
        self.prefix = self.scratch / "prefix"
        install(self.prefix)
        # Somewhere else to start from, as a file manager or a terminal would.
        self.elsewhere = self.scratch / "home"
        self.elsewhere.mkdir()

    def start(self, command, cwd=None, env=None, xserver=True):
        return self.enterContext(Run(self.x if xserver else None, command=command,
                                     cwd=cwd or self.elsewhere, env=env))

    def run_until_q(self, run):
        """Waits for the window, checks the program runs in the launcher's own process (it
        was exec'd), then presses Q and returns how the run ended."""
        window = run.wait_for_window(self.x)
        pid = int(self.x.xdotool("getwindowpid", str(window)).stdout)
        self.x.press("q")
        result = run.finish()
        self.assertEqual(pid, run.process.pid)
        return result

    def assert_ended(self, result, status, stdout, stderr):
        self.assertEqual((result.status, result.stdout, result.stderr), (status, stdout, stderr))

    def test_runs_from_any_working_directory(self):
        links = self.scratch / "links"
        links.mkdir()
        (links / "korvale").symlink_to(self.prefix / "bin/korvale")
        on_path = lambda folder: {"PATH": "%s:%s" % (folder, os.environ["PATH"])}
        ways = {
            "by its full path": (self.prefix / "bin/korvale", self.elsewhere, None),
            "by name on the PATH, from /": ("korvale", Path("/"), on_path(self.prefix / "bin")),
            "through a link on the PATH": ("korvale", self.elsewhere, on_path(links)),
        }
        for name, (command, cwd, env) in ways.items():
            with self.subTest(name):
                result = self.run_until_q(self.start(command, cwd, env))
                self.assert_ended(result, 0, NORMAL_RUN, "")

    def test_runs_after_the_installed_tree_moved(self):
        moved = self.scratch / "moved prefix"
        self.prefix.rename(moved)
        result = self.run_until_q(self.start(moved / "bin/korvale"))
        self.assert_ended(result, 0, NORMAL_RUN, "")

    def test_window_class_is_the_one_the_desktop_entry_names(self):
        # Desktop shells match a running window to its entry by this class.
        run = self.start(self.prefix / "bin/korvale")
        window = run.wait_for_window(self.x)
        wm_class = subprocess.run(["xprop", "-id", str(window), "WM_CLASS"], env=self.x.env(),
                                  check=True, stdout=subprocess.PIPE, text=True, timeout=WAIT_LIMIT)
        self.x.press("q")
        self.assertEqual(run.finish().status, 0)
        entry = desktop_entry(self.prefix / "share/applications/korvale.desktop")
        self.assertEqual(wm_class.stdout.split("=", 1)[1].split(",")[-1].strip(),
                         '"%s"' % entry["StartupWMClass"])

    def test_failures_end_with_a_clear_message_and_their_own_status(self):
        program = self.prefix / "libexec/korvale/korvale"
        data = self.prefix / "share/korvale"
        cases = {
            # The program's own failures come through unchanged.
            "vertex shader missing": (lambda: (data / "src/shader.vert").unlink(), True, 1, START,
                                      "Failed open file, [src/shader.vert].\n"),
            "fragment shader missing": (lambda: (data / "src/shader.frag").unlink(), True, 1,
                                        START + length_line(VERTEX),
                                        "Failed open file, [src/shader.frag].\n"),
            "no display": (lambda: None, False, START_FAILED, "",
                           "Failed to initialize GLFW :(\n"),
            # What the launcher itself needs.
            "program missing": (program.unlink, True, 127, "",
                                "korvale: the program [%s] is missing or not executable; "
                                "reinstall Korvale.\n" % program),
            "shader folder missing": (lambda: shutil.rmtree(data), True, 1, "",
                                      "korvale: the shader folder [%s] is missing; "
                                      "reinstall Korvale.\n" % data),
        }
        for name, (damage, xserver, status, stdout, stderr) in cases.items():
            with self.subTest(name):
                shutil.rmtree(self.prefix)
                install(self.prefix)
                damage()
                result = self.start(self.prefix / "bin/korvale", xserver=xserver).finish()
                self.assert_ended(result, status, stdout, stderr)


if __name__ == "__main__":
    unittest.main()
