"""Runs Korvale's benchmarks and prints the tables, in Markdown.

Usage: run.py [options] BUILD_DIR DEFAULT_BUILD_DIR, from the repository root,
on an X display (scripts/bench gives it a private Xvfb screen with Mesa's
llvmpipe), with tests/e2e on PYTHONPATH for the end-to-end harness's Weston.
BUILD_DIR is a Release build; the kernels also run from DEFAULT_BUILD_DIR, a
build of the type scripts/build makes. --packaged-build names a folder where
korvale was built as scripts/package builds it (hardened, RelWithDebInfo);
without it that build is left out, and the tables say why. The other options
shorten a run (fewer rounds, frames, repetitions) to check that it works; the
tables name what was run.

1. The floor, the constant-colour reference, the same-picture reference and
   korvale, one after the other in rounds (the order turns every round), under
   the frame-limit preload. Each program's turn is two runs on a new, empty
   Mesa shader cache: the first (cold: what a user sees on the first run)
   gives the median time per frame, the time from process start to the first
   frame and the peak resident memory; the second (warm: the cache the first
   one filled, what a user sees from then on, WARM_FRAMES frames) gives the
   start-up again. The ratios are medians of the ratios within each round,
   whose runs met much the same load.
2. The kernel benchmarks, each of which times Korvale and its bound in turns,
   repeated, the repetitions of all of them shuffled together: the median
   ratio, and the lowest and highest, which show the noise.
3. The four programs once more under callgrind, with the packaged korvale
   beside them, side by side (instruction counts do not depend on the load),
   as many at a time as there are processors: instructions up to the first
   frame, cold and warm as above, and per frame over the frames after the
   warm-up; of korvale's, those of its uniform setters and of its look at the
   display connection, callees included. The warm run is warmed under
   callgrind too: llvmpipe keys its cache by the processor's features, and
   valgrind's are not the machine's.
4. Korvale and the same-picture reference as Wayland clients of Weston, timed
   and under callgrind as above, at output scale 1 and then 2, when there is a
   Weston and a GLFW that runs on Wayland. Every timed run's framebuffer at its
   last frame must be the window's size times the scale, or the run stops.

The constant-colour reference is the korvale binary itself, run in a scratch
folder that holds a copy of Korvale's vertex shader and a fragment shader that
writes one constant colour: the least the same draw and the same frame loop
cost when no pixel is lit. Its vertex stage only places the vertices: the
linker drops the lighting, which no fragment reads.

Every program run and every wait is bounded by wait_seconds
(scripts/settings.sh); the scratch folder and Weston are removed and ended
however the run ends.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

from korvale_e2e.facts import OBJECT_COLOUR, WAIT_LIMIT, WINDOW_SIZE
from korvale_e2e.wayland_glfw import wayland_glfw
from korvale_e2e.weston import Weston

WARM_FRAMES = 10
CALLGRIND_FRAMES = 30
CALLGRIND_WARMUP = 10
X11_PROGRAMS = ("floor", "constant colour", "reference", "korvale")
# Under Weston a frame waits for the compositor's next repaint, so runs are
# longer: fewer rounds and frames there.
WAYLAND_PROGRAMS = ("reference", "korvale")
WAYLAND_SCALES = (1, 2)

CONSTANT_FRAGMENT_SHADER = """#version 330 core
out vec4 fragmentColor;

void main() {
    fragmentColor = vec4(%r, %r, %r, 1.0);
}
""" % OBJECT_COLOUR


class BenchFailed(Exception):
    pass


@dataclass
class Bench:
    """What every measurement needs: the frame-limit preload, the scratch folder, and each
    program's command and the working folder it finds its shaders in."""
    preload: str
    scratch: str
    programs: dict


def prepare(build, scratch, packaged_build):
    """The programs of a Release build, the constant-colour reference set up in scratch, and
    the packaged korvale when there is a packaged build."""
    constant_colour = os.path.join(scratch, "constant-colour")
    os.makedirs(os.path.join(constant_colour, "src"))
    shutil.copyfile("src/shader.vert", os.path.join(constant_colour, "src", "shader.vert"))
    with open(os.path.join(constant_colour, "src", "shader.frag"), "w") as shader:
        shader.write(CONSTANT_FRAGMENT_SHADER)
    programs = {
        "floor": (os.path.join(build, "bench", "floor"), os.getcwd()),
        "constant colour": (os.path.join(build, "korvale"), constant_colour),
        "reference": (os.path.join(build, "bench", "reference"), os.getcwd()),
        "korvale": (os.path.join(build, "korvale"), os.getcwd()),
    }
    if packaged_build is not None:
        programs["packaged"] = (os.path.join(packaged_build, "korvale"), os.getcwd())
    return Bench(os.path.join(build, "bench", "libframe_limit.so"), scratch, programs)


def run_quietly(command, environment, folder=None):
    try:
        result = subprocess.run(command, env=environment, cwd=folder, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, timeout=WAIT_LIMIT)
    except subprocess.TimeoutExpired:
        raise BenchFailed(f"{' '.join(command)} did not end within {WAIT_LIMIT} s") from None
    if result.returncode != 0:
        raise BenchFailed(f"{' '.join(command)} ended with status {result.returncode}:\n"
                          f"{result.stderr}")


def new_shader_cache(bench, name):
    return tempfile.mkdtemp(prefix=name.replace(" ", "-") + "-cache-", dir=bench.scratch)


def with_cache(environment, cache):
    """The environment with Mesa's shader cache on and in that folder, so that no program
    finds what another one, or an earlier round, left there."""
    environment = dict(environment, MESA_SHADER_CACHE_DISABLE="false",
                       MESA_SHADER_CACHE_DIR=cache)
    environment.pop("MESA_GLSL_CACHE_DISABLE", None)
    return environment


def run_frames(bench, name, frames, cache, base):
    log = os.path.join(bench.scratch, f"{name}.frames")
    environment = with_cache(base, cache)
    environment.update(LD_PRELOAD=bench.preload, KORVALE_FRAMES=str(frames),
                       KORVALE_FRAME_LOG=log, KORVALE_LAUNCH_NS=str(time.monotonic_ns()))
    command, folder = bench.programs[name]
    run_quietly([command], environment, folder)
    with open(log) as lines:
        record = {key: int(value) for key, value in (line.split() for line in lines)}
    if record["frames"] != frames:
        raise BenchFailed(f"{name} drew {record['frames']} frames, not {frames}")
    return record


def run_cold_and_warm(bench, name, frames, base):
    """A first run on an empty shader cache, then a second on what it left there."""
    cache = new_shader_cache(bench, name)
    cold = run_frames(bench, name, frames, cache, base)
    warm = run_frames(bench, name, WARM_FRAMES, cache, base)
    shutil.rmtree(cache)
    return dict(cold, warm_startup_ns=warm["startup_ns"])


def check_scale(record, name, scale):
    """Stops the bench when a run's framebuffer was not the window at that scale."""
    expected = tuple(scale * length for length in WINDOW_SIZE)
    seen = (record["framebuffer_width"], record["framebuffer_height"])
    if seen != expected:
        raise BenchFailed(f"{name} ended with a {seen[0]} x {seen[1]} framebuffer, not "
                          f"{expected[0]} x {expected[1]} (the window at scale {scale})")


def run_rounds(bench, names, rounds, frames, base, platform, scale=1):
    """Each program's cold and warm runs, round after round, the order turning every round."""
    timed = {name: [] for name in names}
    for number in range(rounds):
        turn = number % len(names)
        for name in names[turn:] + names[:turn]:
            print(f"bench: {platform}, round {number + 1} of {rounds}, {name}", file=sys.stderr)
            record = run_cold_and_warm(bench, name, frames, base)
            check_scale(record, name, scale)
            timed[name].append(record)
    return timed


def run_callgrind(bench, name, base, tag=""):
    cache = new_shader_cache(bench, name)
    out = os.path.join(bench.scratch, f"{name.replace(' ', '-')}{tag}.callgrind")
    environment = with_cache(dict(base, LD_PRELOAD=bench.preload), cache)
    command, folder = bench.programs[name]
    callgrind = ["valgrind", "--tool=callgrind", "-q"]
    run_quietly(callgrind + [f"--callgrind-out-file={out}", command],
                dict(environment, KORVALE_FRAMES=str(CALLGRIND_FRAMES),
                     KORVALE_WARMUP_FRAMES=str(CALLGRIND_WARMUP)), folder)
    # Dump 1 is taken at the first swap, dump 2 at the end of the warm-up and
    # dump 3 at the last swap.
    measured = CALLGRIND_FRAMES - CALLGRIND_WARMUP
    counts = {"startup_ir": callgrind_summary(f"{out}.1"),
              "frame_ir": callgrind_summary(f"{out}.3") / measured,
              "setter_ir": inclusive_instructions(f"{out}.3", "shaderSet") / measured,
              "check_ir": inclusive_instructions(f"{out}.3", "checkDisplayConnection(")
              / measured}
    # The second run, to its first frame, on the cache the first one filled.
    warm_out = f"{out}-warm"
    run_quietly(callgrind + [f"--callgrind-out-file={warm_out}", command],
                dict(environment, KORVALE_FRAMES="1"), folder)
    counts["warm_startup_ir"] = callgrind_summary(f"{warm_out}.1")
    shutil.rmtree(cache)
    return counts


def run_callgrind_side_by_side(bench, names, base, tag=""):
    """Each program under callgrind, as many at a time as there are processors: valgrind runs
    a program on one processor, and each run keeps one to itself on an idle machine."""
    with ThreadPoolExecutor(os.cpu_count() or 1) as pool:
        return dict(zip(names, pool.map(lambda name: run_callgrind(bench, name, base, tag),
                                        names)))


def callgrind_summary(path):
    with open(path) as dump:
        for line in dump:
            if line.startswith("summary:"):
                return int(line.split()[1])
    raise BenchFailed(f"no summary in {path}")


def inclusive_instructions(path, function):
    """Instructions spent inside the functions whose names start with that text, callees
    included."""
    listing = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", path],
                             capture_output=True, text=True, check=True,
                             timeout=WAIT_LIMIT).stdout
    costs = re.findall(r"^\s*([\d,]+) .*:" + re.escape(function), listing, re.MULTILINE)
    return sum(int(cost.replace(",", "")) for cost in costs)


def cache_value(folder, name):
    """A setting of a build folder, from its CMake cache."""
    with open(os.path.join(folder, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise BenchFailed(f"no {name} in {folder}")


def build_type(folder):
    return cache_value(folder, "CMAKE_BUILD_TYPE")


def run_kernels(bench, folder, repetitions):
    out = os.path.join(bench.scratch, "kernels.json")
    # normalizeVertices and readTextFile print a line a call.
    run_quietly([os.path.join(folder, "bench", "kernels"), f"--benchmark_out={out}",
                 "--benchmark_out_format=json", f"--benchmark_repetitions={repetitions}",
                 "--benchmark_enable_random_interleaving=true"], os.environ)
    with open(out) as report:
        runs = [run for run in json.load(report)["benchmarks"] if run["run_type"] == "iteration"]
    kernels = {}
    for run in runs:
        kernels.setdefault(run["run_name"].split("/")[0], []).append(run)
    return {name: {key: [run[key] for run in repetitions] for key in repetitions[0]}
            for name, repetitions in kernels.items()}


def wayland_client_glfw(bench):
    """The folder of a GLFW that runs on Wayland (None for the program's own), and None;
    or None and why there is no Wayland pass."""
    folder, missing = wayland_glfw(bench.programs["korvale"][0])
    if missing is None and not shutil.which("weston"):
        missing = "weston is not installed"
    return folder, missing


def measure_on_wayland(bench, options, glfw_folder, scale):
    """Korvale and the same-picture reference as Wayland clients of Weston at that output
    scale: timed rounds, then callgrind."""
    platform = f"Weston at scale {scale}"
    with Weston(glfw_folder, scale=scale) as weston:
        base = weston.env()
        timed = run_rounds(bench, WAYLAND_PROGRAMS, options.wayland_rounds,
                           options.wayland_frames, base, platform, scale)
        print(f"bench: {platform}, callgrind", file=sys.stderr)
        counted = run_callgrind_side_by_side(bench, WAYLAND_PROGRAMS, base,
                                             f"-wayland-{scale}")
    return timed, counted


def verdict(values, goal):
    """Judged on the median; "within the noise" when some runs fall on the other side."""
    met = [goal(value) for value in values]
    middle = "yes" if goal(statistics.median(values)) else "**no**"
    return middle if all(met) or not any(met) else f"{middle}, within the noise"


def spread(values):
    return f"{statistics.median(values):.3f} ({min(values):.3f}–{max(values):.3f})"


TIMED_KEYS = ("frame_ns", "startup_ns", "warm_startup_ns", "peak_rss_kib")
COUNTED_KEYS = ("frame_ir", "startup_ir", "warm_startup_ir")


def measured_cells(runs, count):
    """One program's table cells: medians of its timed runs, then its instruction counts."""
    frame, startup, warm, memory = (statistics.median(run[key] for run in runs)
                                    for key in TIMED_KEYS)
    return (f"{frame / 1e6:.3f} ms | {startup / 1e6:.0f} ms | {warm / 1e6:.0f} ms "
            f"| {memory / 1024:.1f} MiB | {count['frame_ir'] / 1e6:.3f} M "
            f"| {count['startup_ir'] / 1e6:.0f} M | {count['warm_startup_ir'] / 1e6:.0f} M")


def within_three_percent(ratio):
    return ratio <= 1.03


def ratios(timed, ours, theirs):
    """For each timed key, the ratios of two programs' runs round by round."""
    return [[mine[key] / other[key] for mine, other in zip(timed[ours], timed[theirs])]
            for key in TIMED_KEYS]


def print_frames(timed, counted, options, stamp):
    print(f"### Frames on X11 ({stamp}): Xvfb and llvmpipe, {options.rounds} rounds, medians; "
          f"start-up cold (first run, empty shader cache, {options.frames} frames) and warm "
          f"(second run, {WARM_FRAMES} frames); ratios of the runs of a round, median "
          f"(lowest–highest); instructions from callgrind, frames {CALLGRIND_WARMUP + 1} to "
          f"{CALLGRIND_FRAMES}\n")
    print("| program | time per frame | start-up, cold | start-up, warm | peak memory "
          "| instructions per frame | instructions to first frame, cold | warm |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for name in X11_PROGRAMS:
        print(f"| {name} | {measured_cells(timed[name], counted[name])} |")
    for other in ("constant colour", "reference", "floor"):
        counted_ratios = [f"{counted['korvale'][key] / counted[other][key]:.4f}"
                          for key in COUNTED_KEYS]
        print(f"| korvale / {other} | "
              + " | ".join([spread(r) for r in ratios(timed, "korvale", other)]
                           + counted_ratios) + " |")

    per_frame = counted["korvale"]["frame_ir"] / counted["constant colour"]["frame_ir"]
    print(f"\nGoal, korvale's instructions per frame within 2 % of the constant-colour "
          f"reference: {'yes' if per_frame <= 1.02 else '**no**'} ({per_frame:.4f}).")
    goals = [verdict(r, within_three_percent) for r in ratios(timed, "korvale", "reference")]
    print(f"\nGoal, korvale within 3 % of the reference: time per frame {goals[0]}, "
          f"start-up cold {goals[1]}, warm {goals[2]}, peak memory {goals[3]}.")


def median_ratio_cells(timed_ours, timed_theirs, counted_ours, counted_theirs):
    """Cells of one program's row over another's measured in another pass: the ratios of
    the medians, then of the instruction counts."""
    timed = [statistics.median(run[key] for run in timed_ours)
             / statistics.median(run[key] for run in timed_theirs) for key in TIMED_KEYS]
    counted = [counted_ours[key] / counted_theirs[key] for key in COUNTED_KEYS]
    return " | ".join([f"{r:.3f}" for r in timed] + [f"{r:.4f}" for r in counted])


def print_platforms(platforms, options, stamp):
    """Korvale against the same-picture reference on each platform, side by side, and what
    scale 2 costs korvale on Wayland."""
    print(f"\n### Korvale and the same-picture reference on X11 and Wayland ({stamp}): X11 is "
          f"Xvfb, {options.rounds} rounds of {options.frames} frames; Wayland is Weston's X11 "
          f"backend, its output {Weston.WIDTH} × {Weston.HEIGHT} at scale 1 and "
          f"{2 * Weston.WIDTH} × {2 * Weston.HEIGHT} pixels at scale 2 (a "
          f"{2 * WINDOW_SIZE[0]} × {2 * WINDOW_SIZE[1]} framebuffer), "
          f"{options.wayland_rounds} rounds of {options.wayland_frames} frames, each frame "
          f"paced by the compositor's repaint; medians, ratios as above\n")
    print("| platform | program | time per frame | start-up, cold | start-up, warm | peak memory "
          "| instructions per frame | instructions to first frame, cold | warm |")
    print("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    verdicts = []
    for platform, (timed, counted) in platforms.items():
        for name in WAYLAND_PROGRAMS:
            print(f"| {platform} | {name} | {measured_cells(timed[name], counted[name])} |")
        timed_ratios = ratios(timed, "korvale", "reference")
        counted_ratios = [counted["korvale"][key] / counted["reference"][key]
                          for key in COUNTED_KEYS]
        print(f"| {platform} | korvale / reference | "
              + " | ".join([spread(r) for r in timed_ratios]
                           + [f"{r:.4f}" for r in counted_ratios]) + " |")
        per_frame = "yes" if within_three_percent(counted_ratios[0]) else "**no**"
        verdicts.append(f"{platform}: instructions per frame {per_frame}, start-up cold "
                        f"{verdict(timed_ratios[1], within_three_percent)}, "
                        f"warm {verdict(timed_ratios[2], within_three_percent)}, "
                        f"peak memory {verdict(timed_ratios[3], within_three_percent)}")
    if "Wayland, scale 1" in platforms and "Wayland, scale 2" in platforms:
        (timed_1, counted_1), (timed_2, counted_2) = (platforms[f"Wayland, scale {scale}"]
                                                      for scale in WAYLAND_SCALES)
        print("| Wayland | korvale, scale 2 / scale 1 | "
              + median_ratio_cells(timed_2["korvale"], timed_1["korvale"],
                                   counted_2["korvale"], counted_1["korvale"]) + " |")
    print("\nGoal, korvale within 3 % of the reference on each platform: " + "; ".join(verdicts)
          + ".")


def print_additions(platforms, stamp):
    """What korvale's frame spends over the reference's, and the two parts of it that have
    a function of their own."""
    print(f"\n### What korvale's frame spends over the reference's ({stamp}): instructions a "
          f"frame from callgrind, frames {CALLGRIND_WARMUP + 1} to {CALLGRIND_FRAMES}, callees "
          f"included\n")
    print("| platform | korvale over the reference | share of the reference's frame "
          "| the six uniform setters (look-up and upload) | checkDisplayConnection |")
    print("| --- | ---: | ---: | ---: | ---: |")
    for platform, (_, counted) in platforms.items():
        ours, theirs = counted["korvale"], counted["reference"]
        extra = ours["frame_ir"] - theirs["frame_ir"]
        print(f"| {platform} | {extra:,.0f} | {100 * extra / theirs['frame_ir']:.3f} % "
              f"| {ours['setter_ir']:,.0f} | {ours['check_ir']:,.0f} |")


def print_packaged(counted, packaged_build, missing, stamp):
    """The packaged build's instruction counts against the Release build's."""
    print(f"\n### The packaged build against Release on X11 ({stamp}): instructions from "
          f"callgrind as above\n")
    if missing is not None:
        print(f"Not measured: {missing}.")
        return
    print("| build | instructions per frame | instructions to first frame, cold | warm |")
    print("| --- | ---: | ---: | ---: |")
    for name, build in (("korvale", "Release"), ("packaged", build_type(packaged_build))):
        count = counted[name]
        print(f"| {name}, {build} | {count['frame_ir'] / 1e6:.3f} M "
              f"| {count['startup_ir'] / 1e6:.0f} M | {count['warm_startup_ir'] / 1e6:.0f} M |")
    counted_ratios = [counted["packaged"][key] / counted["korvale"][key] for key in COUNTED_KEYS]
    print("| packaged / Release | " + " | ".join(f"{r:.4f}" for r in counted_ratios) + " |")
    met = "yes" if counted_ratios[0] <= 1.01 else "**no**"
    print(f"\nGoal, the packaged build's instructions per frame within 1 % of Release: {met} "
          f"({counted_ratios[0]:.4f}). Its compiler flags: "
          f"`{cache_value(packaged_build, 'CMAKE_CXX_FLAGS')}`; its linker flags: "
          f"`{cache_value(packaged_build, 'CMAKE_EXE_LINKER_FLAGS')}`.")


def print_kernels(kernels, folder, repetitions, stamp):
    def result(name):
        if name not in kernels:
            raise BenchFailed(f"no result for {name}")
        return kernels[name]

    print(f"\n### Kernels, {build_type(folder)} build ({stamp}): Google Benchmark, Korvale and "
          f"its bound "
          f"timed in turns, {repetitions} repetitions; median (lowest–highest) of the "
          f"repetitions\n")
    print("| kernel | korvale | bound | korvale / bound | goal | met |")
    print("| --- | ---: | ---: | ---: | --- | --- |")
    for operation in ("vec3Normalize", "vec3CrossNormalized", "mat4LookAt", "mat4Perspective"):
        run = result(operation)
        print(f"| {operation} | {statistics.median(run['korvale_ns']):.2f} ns "
              f"| GLM {statistics.median(run['bound_ns']):.2f} ns | {spread(run['ratio'])} in time "
              f"| ≤ 1 | {verdict(run['ratio'], lambda ratio: ratio <= 1)} |")
    for kernel, size, goal in (("setVertexBufferData", "1 M triangles, 72 MB out", 0.5),
                               ("normalizeVertices", "10 M vertices, 120 MB", 0.7)):
        run = result(kernel)
        ours, copy = (statistics.median(run["bytes"][0] / time for time in run[key])
                      for key in ("korvale_ns", "bound_ns"))
        fractions = [1 / ratio for ratio in run["ratio"]]
        print(f"| {kernel} ({size}) | {ours:.2f} GB/s | memcpy {copy:.2f} GB/s "
              f"| {spread(fractions)} of its bandwidth | ≥ {goal} "
              f"| {verdict(fractions, lambda fraction: fraction >= goal)} |")
    run = result("readTextFile")
    print(f"| readTextFile (64 MiB) | {statistics.median(run['korvale_ns']) / 1e6:.1f} ms "
          f"| read loop {statistics.median(run['bound_ns']) / 1e6:.1f} ms "
          f"| {spread(run['ratio'])} in time | ≤ 1.1 "
          f"| {verdict(run['ratio'], lambda ratio: ratio <= 1.1)} |")


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="a Release build folder")
    parser.add_argument("default_build", help="a build folder of the type scripts/build makes")
    parser.add_argument("--packaged-build", metavar="FOLDER",
                        help="a build folder of korvale as scripts/package builds it; without "
                             "it, the packaged build is not measured")
    parser.add_argument("--rounds", type=int, default=9, help="rounds on X11 (default 9)")
    parser.add_argument("--frames", type=int, default=1000,
                        help="frames of a cold run on X11 (default 1000)")
    parser.add_argument("--wayland-rounds", type=int, default=3,
                        help="rounds under Weston, at each scale (default 3)")
    parser.add_argument("--wayland-frames", type=int, default=300,
                        help="frames of a cold run under Weston (default 300)")
    parser.add_argument("--kernel-repetitions", type=int, default=5,
                        help="repetitions of each kernel benchmark (default 5)")
    return parser.parse_args()


def git(*arguments):
    return subprocess.run(["git", *arguments], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True, timeout=WAIT_LIMIT).stdout.strip()


def measured_commit():
    """The commit checked out, and whether the files measured differ from it."""
    commit = git("rev-parse", "--short", "HEAD") or "unknown"
    return f"{commit} with uncommitted changes" if git("status", "--porcelain") else commit


def packaged_korvale(options):
    """The packaged build's folder, or None and why it is not measured."""
    if options.packaged_build is None:
        return None, "no packaged build folder given (--packaged-build)"
    folder = os.path.abspath(options.packaged_build)
    if not os.path.isfile(os.path.join(folder, "korvale")):
        return None, (f"no korvale in {options.packaged_build} (scripts/package builds one "
                      f"in build-package/)")
    return folder, None


def measure(options, scratch):
    stamp = f"commit {measured_commit()}, {time.strftime('%Y-%m-%d')}"
    packaged_build, no_packaged_build = packaged_korvale(options)
    if no_packaged_build is not None:
        print(f"bench: the packaged build is not measured: {no_packaged_build}", file=sys.stderr)
    bench = prepare(os.path.abspath(options.build), scratch, packaged_build)
    timed = run_rounds(bench, X11_PROGRAMS, options.rounds, options.frames, os.environ, "X11")
    kernels = {}
    for folder in (os.path.abspath(options.build), os.path.abspath(options.default_build)):
        print(f"bench: kernels, {build_type(folder)} build", file=sys.stderr)
        kernels[folder] = run_kernels(bench, folder, options.kernel_repetitions)
    print(f"bench: callgrind, the {len(bench.programs)} programs side by side", file=sys.stderr)
    counted = run_callgrind_side_by_side(bench, list(bench.programs), os.environ)
    platforms = {"X11": (timed, counted)}
    glfw_folder, no_wayland = wayland_client_glfw(bench)
    if no_wayland is not None:
        print(f"bench: no Wayland pass: {no_wayland}", file=sys.stderr)
    else:
        for scale in WAYLAND_SCALES:
            platforms[f"Wayland, scale {scale}"] = measure_on_wayland(bench, options,
                                                                       glfw_folder, scale)

    print(f"Measured at {stamp}, on a machine with {os.cpu_count()} processors.\n")
    print_frames(timed, counted, options, stamp)
    print_platforms(platforms, options, stamp)
    print_additions(platforms, stamp)
    print_packaged(counted, packaged_build, no_packaged_build, stamp)
    for folder, results in kernels.items():
        print_kernels(results, folder, options.kernel_repetitions, stamp)


def main():
    options = parse_arguments()
    started = time.monotonic()
    try:
        with tempfile.TemporaryDirectory(prefix="korvale-bench-") as scratch:
            measure(options, scratch)
    except BenchFailed as failure:
        print(f"bench: {failure}", file=sys.stderr)
        return 1
    print(f"bench: done in {time.monotonic() - started:.0f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
