"""The Debian package that cpack -G DEB makes from the build folder: its files,
its control fields and dependencies, and the launcher it carries, run from the
tree dpkg-deb unpacks (no root needed) on a private Xvfb screen."""

import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from korvale_e2e.facts import BUILD, CPACK, INSTALLED_FILES, KORVALE, WAIT_LIMIT
from korvale_e2e.processes import Run, install
from korvale_e2e.servers import XServer

# Debian 12's packages of what korvale needs at run time: the libraries it
# links (GLFW, GLEW, GLVND's libOpenGL and libGLX), the libGL that GLFW loads,
# and Mesa's drivers, which libGL loads.
RUNTIME_PACKAGES = {"libglfw3", "libglew2.2", "libopengl0", "libglx0", "libgl1", "libgl1-mesa-dri"}

# dpkg-deb --contents prints tar's listing: mode, owner/group, size, date, time, path.
LISTING = re.compile(r"^(\S+) (\S+) +\d+ \S+ \S+ \./(.*?)/?$")


def dpkg_deb(*arguments):
    return subprocess.run(["dpkg-deb", *arguments], check=True, stdout=subprocess.PIPE,
                          text=True, timeout=WAIT_LIMIT).stdout


@unittest.skipUnless(shutil.which("dpkg-deb"), "dpkg-deb is not installed")
@unittest.skipUnless(shutil.which("dpkg-shlibdeps"),
                     "dpkg-shlibdeps (dpkg-dev) is not installed, so cpack -G DEB refuses")
class DebianPackage(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(tempfile.mkdtemp(prefix="korvale-package-"))
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        cls.scratch.chmod(0o755)
        subprocess.run([CPACK, "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"),
                        "-B", str(cls.scratch)], check=True, stdout=subprocess.DEVNULL,
                       timeout=WAIT_LIMIT)
        cls.packages = sorted(cls.scratch.glob("*.deb"))

    def setUp(self):
        self.assertEqual(len(self.packages), 1, self.packages)
        self.package = self.packages[0]

    def test_package_holds_the_installed_files_under_usr_owned_by_root(self):
        listing = dpkg_deb("--contents", str(self.package))
        entries = [LISTING.match(line).groups() for line in listing.splitlines()]
        files = {path: mode for mode, _, path in entries if not mode.startswith("d")}
        expected = {"usr/" + path: "-rwxr-xr-x" if mode == 0o755 else "-rw-r--r--"
                    for path, mode in INSTALLED_FILES.items()}
        self.assertEqual(files, expected)
        self.assertEqual({mode for mode, _, _ in entries if mode.startswith("d")}, {"drwxr-xr-x"})
        self.assertEqual({owner for _, owner, _ in entries}, {"root/root"})

    def test_control_fields(self):
        fields = dict(line.split(": ", 1) for line in dpkg_deb(
            "--field", str(self.package), "Package", "Architecture", "Maintainer", "Section",
            "Depends").splitlines())
        architecture = subprocess.run(["dpkg", "--print-architecture"], check=True,
                                      stdout=subprocess.PIPE, text=True).stdout.strip()
        self.assertEqual(self.package.name, "korvale_%s_%s.deb" % (
            dpkg_deb("--field", str(self.package), "Version").strip(), architecture))
        self.assertEqual((fields["Package"], fields["Architecture"], fields["Section"]),
                         ("korvale", architecture, "graphics"))
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
        # "a (>= 1), b | c" names a, b and c.
        depends = {re.sub(r"\s*\(.*\)", "", name).strip()
                   for name in re.split(r"[,|]", fields["Depends"])}
        self.assertLessEqual(RUNTIME_PACKAGES, depends)

    def test_unpacked_files_are_those_of_an_install(self):
        unpacked = self.scratch / "unpacked"
        prefix = self.scratch / "installed"
        dpkg_deb("-x", str(self.package), str(unpacked))
        install(prefix)
        for path in INSTALLED_FILES:
            with self.subTest(path):
                self.assertEqual((unpacked / "usr" / path).read_bytes(),
                                 (prefix / path).read_bytes())
        self.assertEqual((unpacked / "usr/libexec/korvale/korvale").read_bytes(),
                         KORVALE.read_bytes())

    def test_unpacked_launcher_runs_the_program(self):
        unpacked = self.scratch / "run"
        dpkg_deb("-x", str(self.package), str(unpacked))
        elsewhere = self.scratch / "home"
        elsewhere.mkdir()
        with XServer() as x, Run(x, command=unpacked / "usr/bin/korvale", cwd=elsewhere) as run:
            run.wait_for_window(x)
            x.press("q")
            result = run.finish()
        self.assertEqual((result.status, result.stderr), (0, ""))
        self.assertIn("Linking program\n", result.stdout)


if __name__ == "__main__":
    unittest.main()
