"""What an install carries beside the program, in an install into a scratch
prefix: the manual page (rendered as lintian renders it), the AppStream
metainfo (validated as software centres take it), Debian's copyright file and
the changelog; each held to the one home of what it repeats (the version in
CMakeLists.txt, the exit statuses in dist/exit-statuses, the licence in
LICENSE)."""

import email.utils
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from korvale_e2e.facts import REPO, WAIT_LIMIT
from korvale_e2e.installs import install

CMAKE_LISTS = (REPO / "CMakeLists.txt").read_text()
VERSION = re.search(r"project\(Korvale VERSION ([0-9.]+)", CMAKE_LISTS).group(1)
RELEASE_DATE = re.search(r"set\(KORVALE_RELEASE_DATE (\S+)\)", CMAKE_LISTS).group(1)


def exit_statuses():
    """dist/exit-statuses: each status and what it means."""
    lines = (REPO / "dist/exit-statuses").read_text().splitlines()
    return dict(line.split(" ", 1) for line in lines if line[:1].isdigit())


def run(*command, env=None):
    return subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=WAIT_LIMIT)


def sections(text):
    """A rendered manual page's sections: each heading (a line at the margin) and the
    text under it, one line a paragraph line, stripped."""
    found = {}
    for line in text.splitlines():
        if line and not line[0].isspace():
            heading = found.setdefault(line.strip(), [])
        elif line.strip():
            heading.append(line.strip())
    return found


class Installed(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(tempfile.mkdtemp(prefix="korvale-documents-"))
        cls.prefix = cls.scratch / "prefix"
        install(cls.prefix)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)


@unittest.skipUnless(shutil.which("man"), "man (man-db) is not installed")
class ManualPage(Installed):

    def setUp(self):
        self.page = self.prefix / "share/man/man1/korvale.1.gz"
        # As wide as any line, so that no line is broken; ASCII, so that a hyphen is "-".
        rendered = run("man", "-E", "ascii", "-l", str(self.page),
                       env=dict(os.environ, LC_ALL="C", MANWIDTH="300"))
        self.assertEqual((rendered.returncode, rendered.stderr), (0, ""))
        self.sections = sections(rendered.stdout)

    def test_renders_without_a_warning_and_with_a_whatis_line(self):
        # As lintian renders a page: any message from groff is a fault.
        checked = run("man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", str(self.page),
                      env=dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80"))
        self.assertEqual((checked.returncode, checked.stderr), (0, ""))
        whatis = run("lexgrog", str(self.page))
        self.assertRegex(whatis.stdout, r': "korvale - \S.*"$')

    def test_names_the_version_and_takes_no_options(self):
        with gzip.open(self.page, "rt") as page:
            title = next(line for line in page if line.startswith(".TH "))
        self.assertIn('"Korvale %s"' % VERSION, title)
        self.assertEqual(self.sections["SYNOPSIS"], ["korvale"])
        self.assertIn("takes no options and ignores its arguments.",
                      " ".join(self.sections["OPTIONS"]))

    def test_lists_every_exit_status_and_no_other(self):
        # Each status beside its meaning, then a paragraph on what only the
        # installed launcher reports.
        entries = dict(re.fullmatch(r"(\d+) +(.*)", line).groups()
                       for line in self.sections["EXIT STATUS"] if line[0].isdigit())
        expected = {status: meaning[0].upper() + meaning[1:] + "."
                    for status, meaning in exit_statuses().items()}
        self.assertEqual(entries, expected)
        self.assertEqual(sorted(expected), [str(status) for status in range(8)])

    def test_names_the_keys_the_environment_and_the_files(self):
        for section, words in [("KEYS", ["Q", "Escape"]),
                               ("ENVIRONMENT", ["DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"]),
                               ("FILES", ["src/shader.vert", "src/shader.frag",
                                          "/usr/bin/korvale", "/usr/libexec/korvale/korvale"])]:
            with self.subTest(section):
                said = set(re.findall(r"[\w./]+", " ".join(self.sections[section])))
                self.assertLessEqual(set(words), said)


class Metainfo(Installed):

    def setUp(self):
        self.path = self.prefix / "share/metainfo/io.github.korvale.korvale.metainfo.xml"
        self.component = ElementTree.parse(self.path).getroot()

    @unittest.skipUnless(shutil.which("appstreamcli"), "appstreamcli (appstream) is not installed")
    def test_is_valid_to_the_pedantic_level(self):
        # Notes ("I:") are allowed: AppStream 0.16 (Debian 12) does not know the
        # <developer> element that 1.0 (Debian 13) asks for.
        checked = run("appstreamcli", "validate", "--pedantic", "--no-net", "--no-color",
                      str(self.path))
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertNotRegex(checked.stdout, r"(?m)^[EWP]: ")

    def test_launches_the_installed_entry_and_names_the_licences_and_the_version(self):
        self.assertEqual(self.component.get("type"), "desktop-application")
        self.assertEqual(self.component.findtext("id") + ".metainfo.xml", self.path.name)
        launchable = self.component.findtext("launchable[@type='desktop-id']")
        self.assertTrue((self.prefix / "share/applications" / launchable).is_file())
        binary = self.component.findtext("provides/binary")
        self.assertTrue((self.prefix / "bin" / binary).is_file())
        self.assertEqual(self.component.findtext("project_license"), "Zlib")
        self.assertEqual(self.component.findtext("metadata_license"), "CC0-1.0")
        release = self.component.find("releases/release")
        self.assertEqual((release.get("version"), release.get("date")), (VERSION, RELEASE_DATE))

    def test_shows_the_readme_picture_over_https(self):
        image = self.component.findtext("screenshots/screenshot[@type='default']/image")
        self.assertRegex(image, r"^https://[^/]+/.*/docs/korvale\.png$")


class DebianDocuments(Installed):

    def test_copyright_is_machine_readable_with_the_licence_whole(self):
        text = (self.prefix / "share/doc/korvale/copyright").read_text()
        header, files = [dict(re.findall(r"(?m)^([A-Za-z-]+): ?(.*(?:\n .*)*)", paragraph))
                         for paragraph in text.rstrip("\n").split("\n\n")]
        self.assertEqual(header["Format"],
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        licence = (REPO / "LICENSE").read_text()
        holders, body = re.fullmatch(r"Copyright \(c\) ([^\n]*)\n\n(.*\n)", licence,
                                     re.S).groups()
        self.assertEqual((files["Files"], files["Copyright"]), ("*", holders))
        name, *lines = files["License"].split("\n")
        self.assertEqual(name, "Zlib")
        self.assertEqual("".join(("" if line == " ." else line[1:]) + "\n" for line in lines),
                         body)

    def test_compressed_at_the_highest_level_with_no_name_or_time(self):
        for path in ["share/man/man1/korvale.1.gz", "share/doc/korvale/changelog.gz"]:
            with self.subTest(path):
                header = (self.prefix / path).read_bytes()[:10]
                # Magic, deflate, no flags (so no name), time 0, "best compression".
                self.assertEqual(header, b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03")

    def test_changelog_names_this_version_and_its_release_date(self):
        with gzip.open(self.prefix / "share/doc/korvale/changelog.gz", "rt") as changelog:
            lines = changelog.read().splitlines()
        self.assertRegex(lines[0], r"^korvale \(%s\) \S+; urgency=\w+$" % re.escape(VERSION))
        signature = next(line for line in lines if line.startswith(" -- "))
        date = email.utils.parsedate_to_datetime(signature.split(">  ", 1)[1])
        self.assertEqual(date.date().isoformat(), RELEASE_DATE)


if __name__ == "__main__":
    unittest.main()
