"""Facts written once for the scripts and the tests (scripts/settings.sh,
scripts/requirements, scripts/architectures, scripts/releases,
src/initialization.h, docs/korvale.png, docs/behaviour.md, dist/exit-statuses,
CMakeLists.txt, the harness's modules), and the copies that must stay where
another language or reader needs them: each copy is held to its home here."""

import csv
import importlib
import json
import os
import re
import shlex
import subprocess
import tempfile
import unittest
from pathlib import Path

from korvale_e2e.facts import (BUILD, EXIT_STATUSES, KEY_POINT, REPO, SETTINGS, WAIT_LIMIT,
                               WINDOW_SIZE, cpp_constant)
from korvale_e2e.pictures import differing_pixels, read_picture


def setup_packages(compiler):
    environment = dict(os.environ, CC=compiler[0], CXX=compiler[1])
    listed = subprocess.run([str(REPO / "scripts/setup"), "--packages", "all"], check=True,
                            env=environment, stdout=subprocess.PIPE, text=True,
                            timeout=WAIT_LIMIT).stdout
    return set(listed.split())


def documented_packages():
    """The Debian packages the requirements table in docs/requirements.md names: the
    backquoted words in brackets."""
    page = (REPO / "docs/requirements.md").read_text()
    rows = [line for line in page.splitlines() if line.startswith("|")]
    brackets = re.findall(r"\(([^()]*`[^()]*)\)", "\n".join(rows))
    return {word for group in brackets for word in re.findall(r"`([^`]+)`", group)}


def readme_exit_statuses():
    """The README's table of exit statuses: each status and what it means."""
    rows = re.findall(r"(?m)^\| (\d+) \| (.*) \|$", (REPO / "README.md").read_text())
    return dict(rows)


def documented_harness():
    """What docs/testing.md's section on the end-to-end harness names in backquotes that
    could be a module's name."""
    page = (REPO / "docs/testing.md").read_text()
    section = page.split("## The end-to-end harness", 1)[1].split("\n## ", 1)[0]
    return set(re.findall(r"`([a-z][a-z_]*)`", section))


def documented_drivers():
    """The drivers the README's table of drivers names, in its order: the first word of each
    row's first cell."""
    lines = (REPO / "README.md").read_text().splitlines()
    start = lines.index(next(line for line in lines if line.startswith("| driver |")))
    names = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        names.append(line[2:].split()[0])
    return names


def documented_may_skip_entries():
    """The end-to-end entries docs/testing.md's section on skips names as entries of their
    own for the cases that may skip."""
    page = (REPO / "docs/testing.md").read_text()
    section = page.split("## Skips", 1)[1].split("\n## ", 1)[0]
    return set(re.findall(r"`(program_\w+_may_skip)`", section))


def documented_variables():
    """The KORVALE_ variables docs/testing.md's table of the harness's variables names."""
    page = (REPO / "docs/testing.md").read_text()
    section = page.split("### The harness's variables", 1)[1].split("\n#", 1)[0]
    return set(re.findall(r"`(KORVALE_\w+)`", section))


def variables_read():
    """The KORVALE_ variables the tests' C and C++ helpers read or set (getenv, setenv), and
    the harness's Python sets or reads, outside the build's own configuration."""
    found = set()
    for pattern in ("tests/**/*.c", "tests/**/*.cpp", "tests/**/*.h", "bench/*.c"):
        for path in REPO.glob(pattern):
            found |= set(re.findall(r'(?:getenv|setenv)\("(KORVALE_\w+)"', path.read_text()))
    # Python names them as a key (environ["K"], {"K": ...}, environ.get("K")) or a keyword
    # (K=...); CMake's own variables, which the tests read from the build's files, are in
    # other calls.
    for pattern in ("tests/e2e/**/*.py", "bench/*.py"):
        for path in REPO.glob(pattern):
            text = path.read_text()
            found |= set(re.findall(r'(?:\[|\{|, |get\()"(KORVALE_\w+)"', text))
            found |= set(re.findall(r"\b(KORVALE_\w+)=", text))
    return found


def table(name):
    """The rows of the table scripts/NAME (tab-separated, a header row, # before a
    comment), each a dict by column name."""
    lines = [line for line in (REPO / "scripts" / name).read_text().splitlines()
             if line and not line.startswith("#")]
    return list(csv.DictReader(lines, delimiter="\t", quoting=csv.QUOTE_NONE))


def section(page, heading):
    """The text of a page's section under "## heading", its lines joined by spaces."""
    text = (REPO / page).read_text().split("\n## %s\n" % heading, 1)[1].split("\n## ", 1)[0]
    return " ".join(text.split())


def listed(words):
    """The names of a list written as prose: "a, b and c"."""
    return set(re.split(r", | and ", words))


def minimum_versions():
    """CMakeLists.txt's minimum versions of CMake, GLFW and GLEW."""
    text = (REPO / "CMakeLists.txt").read_text()
    return {"CMake": re.search(r"cmake_minimum_required\(VERSION ([\d.]+)\)", text).group(1),
            "GLFW": re.search(r"find_package\(glfw3 ([\d.]+) ", text).group(1),
            "GLEW": re.search(r"find_package\(GLEW ([\d.]+) ", text).group(1)}


class SharedFacts(unittest.TestCase):

    def test_cpp_tests_wait_as_long_as_the_scripts_and_the_harness(self):
        self.assertEqual(cpp_constant("childTimeoutSeconds", "tests/support/child_process.h"),
                         SETTINGS["wait_seconds"])

    def test_key_presses_aim_at_the_middle_of_the_window(self):
        width, height = WINDOW_SIZE
        self.assertEqual([int(c) for c in KEY_POINT], [width // 2, height // 2])

    def test_requirements_page_names_the_packages_setup_installs(self):
        installed = setup_packages(("gcc", "g++")) | setup_packages(("clang", "clang++"))
        self.assertEqual(documented_packages(), installed)

    def test_readme_lists_the_exit_statuses_of_their_one_list(self):
        # dist/exit-statuses, from which the manual page lists them too.
        self.assertEqual(readme_exit_statuses(),
                         {str(status): meaning for status, meaning in EXIT_STATUSES.items()})

    def test_testing_page_describes_each_module_of_the_harness_and_no_other(self):
        modules = {path.stem for path in (REPO / "tests/e2e/korvale_e2e").glob("*.py")}
        modules.discard("__init__")
        named = documented_harness()
        self.assertEqual(modules - named, set(), "modules docs/testing.md does not describe")
        # Other names in the section are what a module offers (wait_until), not gone modules.
        offered = {name for module in modules
                   for name in vars(importlib.import_module("korvale_e2e." + module))}
        self.assertEqual(named - modules - offered, set(),
                         "modules docs/testing.md describes that are not in the harness")

    def test_testing_page_lists_every_entry_of_cases_that_may_skip(self):
        # tests/CMakeLists.txt makes an entry NAME_may_skip for each script with a test
        # marked @may_skip.
        marked = {"program_%s_may_skip" % script.stem[len("test_"):]
                  for script in (REPO / "tests/e2e").glob("test_*.py")
                  if re.search(r"(?m)^ *@may_skip$", script.read_text())}
        self.assertEqual(documented_may_skip_entries(), marked)

    def test_testing_page_lists_the_harness_variables(self):
        self.assertEqual(documented_variables(), variables_read())

    def test_behaviour_page_gives_the_shader_files_lengths(self):
        # The start lines it shows as an example: the lengths of the files of the checkout.
        page = (REPO / "docs/behaviour.md").read_text()
        block = page.split("## Start lines", 1)[1].split("```", 2)[1]
        self.assertEqual(re.findall(r"File length: (\d+)", block),
                         [str(len((REPO / "src" / name).read_bytes()))
                          for name in ("shader.vert", "shader.frag")])

    def test_readme_lists_the_drivers_the_tests_run_on(self):
        self.assertEqual(documented_drivers(), SETTINGS["drivers"])

    def test_docs_state_the_minimum_versions_of_cmakelists(self):
        # Where the README and the requirements page state a minimum: "CMake 3.20",
        # "GLEW 2.2", "GLFW 3.3 or later" (other GLFW versions name Debian's releases).
        for page in ("README.md", "docs/requirements.md"):
            text = (REPO / page).read_text()
            for name, version in minimum_versions().items():
                with self.subTest(page=page, name=name):
                    pattern = r"\b%s (\d[\d.]*\d)%s" % (name, " or later" if name == "GLFW" else "")
                    stated = re.findall(pattern, text)
                    self.assertTrue(stated, "%s states no minimum of %s" % (page, name))
                    self.assertEqual(set(stated), {version})

    def test_docs_name_the_architectures_of_their_table(self):
        architectures = table("architectures")
        oldest = min(int(row["version"]) for row in table("releases") if row["version"].isdigit())
        # docs/ci.md's table: each architecture's cross compiler and emulator, and for
        # one whose compiler is not in every release's archive, the release it came with.
        rows = re.findall(r"\| (\w+) \| `([\w-]+)-g\+\+`([^|]*)\| `qemu-([\w-]+)` \|",
                          section("docs/ci.md", "Other architectures"))
        self.assertEqual({name: (triplet, qemu, re.findall(r"from Debian (\d+) on", note))
                          for name, triplet, note, qemu in rows},
                         {row["architecture"]: (row["triplet"], row["qemu"],
                                                [] if int(row["compiler since Debian"]) <= oldest
                                                else [row["compiler since Debian"]])
                          for row in architectures})
        # Where the README and docs/ci.md name the architectures that run the tests,
        # and those that run the whole program.
        everywhere = {row["architecture"] for row in architectures}
        programs = {row["architecture"] for row in architectures if "program" in row["runs"]}
        readme = " ".join((REPO / "README.md").read_text().split())
        tests_on, programs_on = re.search(
            r"cross-built, on (.*?) under qemu-user, and the whole program and its package on "
            r"([\w ,]*?) \(", readme).groups()
        usage = re.search(r"`scripts/cross-program \[([\w|]+)\]`",
                          section("docs/ci.md", "Other architectures")).group(1)
        for where, named, expected in (("README: tests", listed(tests_on), everywhere),
                                       ("README: programs", listed(programs_on), programs),
                                       ("docs/ci.md: cross-program", set(usage.split("|")),
                                        programs)):
            with self.subTest(where):
                self.assertEqual(named, expected)

    def test_docs_name_the_releases_of_their_table(self):
        releases = {row["version"]: row["codename"] for row in table("releases")}
        # The README's two commands: "Debian 13 (trixie), ... or Debian testing (forky, ...".
        readme = dict(re.findall(r"\bDebian (\d+|testing) \((\w+)",
                                 section("README.md", "Two commands")))
        usage = re.search(r"`scripts/test-fresh [^`]*?([a-z]+(?:\|[a-z]+)+) \[ctest arguments\]`",
                          section("docs/ci.md", "Fresh systems")).group(1)
        self.assertEqual(readme, releases)
        self.assertEqual(set(usage.split("|")), set(releases.values()))

    def test_icons_are_the_middle_of_the_picture(self):
        # As scripts/update-picture makes them.
        picture = REPO / "docs/korvale.png"
        with tempfile.TemporaryDirectory() as scratch:
            for size in (256, 48):
                with self.subTest(size=size):
                    made = Path(scratch) / ("%d.png" % size)
                    subprocess.run(["convert", str(picture), "-gravity", "center", "-crop",
                                    "256x256+0+0", "+repage", "-resize", "%dx%d" % (size, size),
                                    str(made)], check=True, timeout=WAIT_LIMIT)
                    icon = read_picture(REPO / ("dist/icons/%dx%d/korvale.png" % (size, size)))
                    made = read_picture(made)
                    self.assertEqual(icon.shape, made.shape)
                    self.assertEqual(differing_pixels(icon, made), 0)


class BuildFlags(unittest.TestCase):

    def test_every_file_is_compiled_with_the_readmes_flags_and_warnings(self):
        # The README: every target is compiled with -ffp-contract=off and never with
        # -ffast-math; and the tree builds warning-free, C helpers as much as C++.
        commands = json.loads((BUILD / "compile_commands.json").read_text())
        self.assertTrue(any(c["file"].endswith(".c") for c in commands))
        for command in commands:
            with self.subTest(command["file"]):
                words = shlex.split(command["command"])
                self.assertLessEqual({"-ffp-contract=off", "-Wall", "-Wextra"}, set(words))
                self.assertNotIn("-ffast-math", words)


if __name__ == "__main__":
    unittest.main()
