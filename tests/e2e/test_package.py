"""The Debian package that cpack -G DEB makes from the build folder: its files,
its control fields and dependencies, its times, the stripped program, and the
launcher it carries, run from the tree dpkg-deb unpacks (no root needed) on a
private Xvfb screen."""

import io
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest
from pathlib import Path

from korvale_e2e.facts import BUILD, CPACK, INSTALLED_FILES, KORVALE, WAIT_LIMIT
from korvale_e2e.installs import install
from korvale_e2e.processes import Run
from korvale_e2e.xserver import XServer

# dpkg-deb --contents prints tar's listing: mode, owner/group, size, date, time, path.
LISTING = re.compile(r"^(\S+) (\S+) +\d+ \S+ \S+ \./(.*?)/?$")

PROGRAM = "libexec/korvale/korvale"
# The time cpack is given (SOURCE_DATE_EPOCH), which every file in the package takes.
SOURCE_DATE = 1500000000


def dpkg_deb(*arguments, text=True):
    return subprocess.run(["dpkg-deb", *arguments], check=True, stdout=subprocess.PIPE,
                          text=text, timeout=WAIT_LIMIT).stdout


def readelf(option, path):
    return subprocess.run(["readelf", option, "-W", str(path)], check=True,
                          stdout=subprocess.PIPE, text=True, timeout=WAIT_LIMIT).stdout


def depends_names(depends):
    """The package names a Depends field gives: "a (>= 1), b | c" names a, b and c."""
    return {re.sub(r"\s*\(.*\)", "", name).strip() for name in re.split(r"[,|]", depends)}


def owning_package(path):
    """The installed package dpkg says holds a library file, without its architecture, or
    None. dpkg knows each file by the path its package ships it at, which on a merged /usr
    may be the other of /lib/... and /usr/lib/..., or the file a soname link points to."""
    candidates = []
    for found in (Path(path), Path(path).resolve()):
        text = str(found)
        other = text[len("/usr"):] if text.startswith("/usr/") else "/usr" + text
        candidates += [text, other]
    for candidate in candidates:
        query = subprocess.run(["dpkg-query", "--search", candidate], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, timeout=WAIT_LIMIT)
        if query.returncode == 0:
            return query.stdout.split(":")[0].split(",")[0].strip()
    return None


def linked_libraries(program):
    """soname: path of each library the program names as NEEDED, as the dynamic loader
    finds it here."""
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", readelf("-d", program))
    found = dict(re.findall(r"^\s*(\S+) => (/\S+)", subprocess.run(
        ["ldd", str(program)], check=True, stdout=subprocess.PIPE, text=True,
        timeout=WAIT_LIMIT).stdout, re.MULTILINE))
    return {name: found.get(name) for name in needed}


def cpack_setting(name):
    """A value the build's CPack configuration sets."""
    text = (BUILD / "CPackConfig.cmake").read_text()
    return re.search(r'^set\(%s "(.*)"\)$' % name, text, re.MULTILINE).group(1)


def ar_member_times(path):
    """The time in each member's header of an ar archive, such as a .deb."""
    data = path.read_bytes()
    times, offset = [], 8  # after "!<arch>\n"
    while offset < len(data):
        header = data[offset:offset + 60]
        times.append(int(header[16:28]))
        size = int(header[48:58])
        offset += 60 + size + size % 2
    return times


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
                       env=dict(os.environ, SOURCE_DATE_EPOCH=str(SOURCE_DATE)),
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

    def test_dependencies_hold_every_linked_library(self):
        # The package that holds each library the program links, as dpkg knows the files
        # (not as dpkg-shlibdeps, which made the field, derives it from the libraries'
        # symbols files): GLFW, GLEW, GLVND's libOpenGL and libGLX, and the C library.
        depends = depends_names(dpkg_deb("--field", str(self.package), "Depends"))
        libraries = linked_libraries(KORVALE)
        self.assertTrue(libraries, "the program names no library it needs")
        for name, path in libraries.items():
            with self.subTest(name):
                self.assertIsNotNone(path, "the dynamic loader does not find %s" % name)
                owner = owning_package(path)
                self.assertIsNotNone(owner, "no installed package holds %s" % path)
                self.assertIn(owner, depends)

    def test_dependencies_hold_what_gl_loads_at_run_time(self):
        # What the program loads without linking it, named in the build: the libGL that
        # GLFW opens for GLX, and Mesa's drivers, which libGL opens. Each is a package this
        # system has installed (the tests run on it), one of them holds the libGL.so.1 the
        # dynamic loader finds, and the package depends on all of them.
        depends = depends_names(dpkg_deb("--field", str(self.package), "Depends"))
        loaded = depends_names(cpack_setting("CPACK_DEBIAN_PACKAGE_DEPENDS"))
        self.assertLessEqual(loaded, depends)
        for name in sorted(loaded):
            with self.subTest(name):
                status = subprocess.run(["dpkg-query", "--show", "--showformat",
                                         "${db:Status-Status}", name], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True,
                                        timeout=WAIT_LIMIT).stdout
                self.assertEqual(status, "installed")
        # ldconfig is in /sbin, which a user's PATH lacks on Debian.
        ldconfig = shutil.which("ldconfig", path=os.pathsep.join(
            [os.environ.get("PATH", ""), "/usr/sbin", "/sbin"]))
        libgl = re.search(r"^\s*libGL\.so\.1 \(.*\) => (\S+)$", subprocess.run(
            [ldconfig, "--print-cache"], check=True, stdout=subprocess.PIPE, text=True,
            timeout=WAIT_LIMIT).stdout, re.MULTILINE)
        self.assertIsNotNone(libgl, "the dynamic loader knows no libGL.so.1")
        self.assertIn(owning_package(libgl.group(1)), loaded)

    def test_unpacked_files_are_those_of_an_install(self):
        unpacked = self.scratch / "unpacked"
        prefix = self.scratch / "installed"
        dpkg_deb("-x", str(self.package), str(unpacked))
        install(prefix)
        for path in set(INSTALLED_FILES) - {PROGRAM}:
            with self.subTest(path):
                self.assertEqual((unpacked / "usr" / path).read_bytes(),
                                 (prefix / path).read_bytes())

    def test_program_is_the_build_s_own_stripped(self):
        unpacked = self.scratch / "stripped"
        dpkg_deb("-x", str(self.package), str(unpacked))
        program = unpacked / "usr" / PROGRAM
        # The same link (its build ID), without symbols, debug information or compiler notes.
        build_id = re.compile(r"Build ID: (\w+)")
        self.assertEqual(build_id.findall(readelf("-n", program)),
                         build_id.findall(readelf("-n", KORVALE)))
        sections = set(re.findall(r"(?m)^\s*\[\s*\d+\] (\S+)", readelf("-S", program)))
        self.assertIn(".text", sections)
        self.assertEqual({name for name in sections
                          if name in (".symtab", ".comment", ".note") or ".debug" in name}, set())

    def test_every_time_in_the_package_is_the_source_date(self):
        # What makes two builds of a commit give the same bytes at different times.
        self.assertEqual(set(ar_member_times(self.package)), {SOURCE_DATE})
        for part in ("--ctrl-tarfile", "--fsys-tarfile"):
            with self.subTest(part):
                data = dpkg_deb(part, str(self.package), text=False)
                with tarfile.open(fileobj=io.BytesIO(data)) as archive:
                    self.assertEqual({member.mtime for member in archive}, {SOURCE_DATE})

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
