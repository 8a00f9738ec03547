"""Runs Korvale's benchmarks and prints the table, in Markdown.

Usage: run.py BUILD_DIR DEFAULT_BUILD_DIR, from the repository root, on an X
display (scripts/bench gives it a private Xvfb screen with Mesa's llvmpipe).
BUILD_DIR is a Release build; the kernels also run from DEFAULT_BUILD_DIR, a
build of the type scripts/build makes.

1. The floor, the constant-colour reference, the same-picture reference and
   korvale, one after the other in ROUNDS rounds (the order turns every
   round), under the frame-limit preload. Each program's turn is two runs on
   a new, empty Mesa shader cache: the first (cold: what a user sees on the
   first run, FRAMES frames) gives the median time per frame, the time from
   process start to the first frame and the peak resident memory; the second
   (warm: the cache the first one filled, what a user sees from then on,
   WARM_FRAMES frames) gives the start-up again. The ratios are medians of the
   ratios within each round, whose runs met much the same load.
2. The kernel benchmarks, each of which times Korvale and its bound in turns,
   KERNEL_REPETITIONS times, the repetitions of all of them shuffled together:
   the median ratio, and the lowest and highest, which show the noise.
3. The four programs once more under callgrind, side by side (instruction
   counts do not depend on the load): instructions up to the first frame, cold
   and warm as above, and per frame over the frames after the warm-up. The
   warm run is warmed under callgrind too: llvmpipe keys its cache by the
   processor's features, and valgrind's are not the machine's.

The constant-colour reference is the korvale binary itself, run in a scratch
folder that holds a copy of Korvale's vertex shader and a fragment shader that
writes one constant colour: the least the same draw and the same frame loop
cost when no pixel is lit. Its vertex stage only places the vertices: the
linker drops the lighting, which no fragment reads.
"""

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

ROUNDS = 9
FRAMES = 1000
# Under Weston a frame waits for the compositor's next repaint, so runs are
# longer; fewer rounds and frames keep the pass to a few minutes.
WAYLAND_ROUNDS = 3
WAYLAND_FRAMES = 300
WAYLAND_PROGRAMS = ("reference", "korvale")
WARM_FRAMES = 10
CALLGRIND_FRAMES = 30
CALLGRIND_WARMUP = 10
KERNEL_REPETITIONS = 5

CONSTANT_FRAGMENT_SHADER = """#version 330 core
out vec4 fragmentColor;

void main() {
    fragmentColor = vec4(1.0, 0.5, 0.31, 1.0);
}
"""

build = os.path.abspath(sys.argv[1])
default_build = os.path.abspath(sys.argv[2])
preload = os.path.join(build, "bench", "libframe_limit.so")
scratch = tempfile.mkdtemp(prefix="korvale-bench-")
constant_colour = os.path.join(scratch, "constant-colour")
os.makedirs(os.path.join(constant_colour, "src"))
shutil.copyfile("src/shader.vert", os.path.join(constant_colour, "src", "shader.vert"))
with open(os.path.join(constant_colour, "src", "shader.frag"), "w") as shader:
    shader.write(CONSTANT_FRAGMENT_SHADER)
# Each program's command and working folder, where it finds its shaders.
programs = {
    "floor": (os.path.join(build, "bench", "floor"), os.getcwd()),
    "constant colour": (os.path.join(build, "korvale"), constant_colour),
    "reference": (os.path.join(build, "bench", "reference"), os.getcwd()),
    "korvale": (os.path.join(build, "korvale"), os.getcwd()),
}
# Mesa's shader cache is pointed at a new folder for each cold run, so that no
# program finds what another one, or an earlier round, left there.
os.environ.pop("MESA_SHADER_CACHE_DISABLE", None)
os.environ.pop("MESA_GLSL_CACHE_DISABLE", None)


def fail(message):
    sys.exit(f"bench: {message}")


def run_quietly(command, environment, folder=None):
    result = subprocess.run(command, env=environment, cwd=folder, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        fail(f"{' '.join(command)} ended with status {result.returncode}:\n{result.stderr}")


def new_shader_cache(name):
    return tempfile.mkdtemp(prefix=name.replace(" ", "-") + "-cache-", dir=scratch)


def with_cache(environment, cache):
    return dict(environment, MESA_SHADER_CACHE_DISABLE="false", MESA_SHADER_CACHE_DIR=cache)


def run_frames(name, frames, cache, base=os.environ):
    log = os.path.join(scratch, f"{name}.frames")
    environment = with_cache(base, cache)
    environment.update(LD_PRELOAD=preload, KORVALE_FRAMES=str(frames), KORVALE_FRAME_LOG=log,
                       KORVALE_LAUNCH_NS=str(time.monotonic_ns()))
    command, folder = programs[name]
    run_quietly([command], environment, folder)
    with open(log) as lines:
        record = {key: int(value) for key, value in (line.split() for line in lines)}
    if record["frames"] != frames:
        fail(f"{name} drew {record['frames']} frames, not {frames}")
    return record


def run_cold_and_warm(name, frames=FRAMES, base=os.environ):
    """A first run on an empty shader cache, then a second on what it left there."""
    cache = new_shader_cache(name)
    cold = run_frames(name, frames, cache, base)
    warm = run_frames(name, WARM_FRAMES, cache, base)
    shutil.rmtree(cache)
    return dict(cold, warm_startup_ns=warm["startup_ns"])


def run_callgrind(name, base=os.environ, tag=""):
    cache = new_shader_cache(name)
    out = os.path.join(scratch, f"{name.replace(' ', '-')}{tag}.callgrind")
    environment = with_cache(dict(base, LD_PRELOAD=preload), cache)
    command, folder = programs[name]
    callgrind = ["valgrind", "--tool=callgrind", "-q"]
    run_quietly(callgrind + [f"--callgrind-out-file={out}", command],
                dict(environment, KORVALE_FRAMES=str(CALLGRIND_FRAMES),
                     KORVALE_WARMUP_FRAMES=str(CALLGRIND_WARMUP)), folder)
    # Dump 1 is taken at the first swap, dump 2 at the end of the warm-up and
    # dump 3 at the last swap.
    measured = CALLGRIND_FRAMES - CALLGRIND_WARMUP
    counts = {"startup_ir": callgrind_summary(f"{out}.1"),
              "frame_ir": callgrind_summary(f"{out}.3") / measured,
              "setter_ir": setter_instructions(f"{out}.3") / measured}
    # The second run, to its first frame, on the cache the first one filled.
    warm_out = f"{out}-warm"
    run_quietly(callgrind + [f"--callgrind-out-file={warm_out}", command],
                dict(environment, KORVALE_FRAMES="1"), folder)
    counts["warm_startup_ir"] = callgrind_summary(f"{warm_out}.1")
    shutil.rmtree(cache)
    return counts


def callgrind_summary(path):
    with open(path) as dump:
        for line in dump:
            if line.startswith("summary:"):
                return int(line.split()[1])
    fail(f"no summary in {path}")


def setter_instructions(path):
    """Instructions spent inside korvale's shaderSet* calls, callees included."""
    listing = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", path],
                             capture_output=True, text=True, check=True).stdout
    costs = re.findall(r"^\s*([\d,]+) .*:shaderSet", listing, re.MULTILINE)
    return sum(int(cost.replace(",", "")) for cost in costs)


def build_type(folder):
    with open(os.path.join(folder, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_BUILD_TYPE:"):
                return line.split("=", 1)[1].strip()
    fail(f"no build type in {folder}")


def run_kernels(folder):
    out = os.path.join(scratch, "kernels.json")
    # normalizeVertices and readTextFile print a line a call.
    run_quietly([os.path.join(folder, "bench", "kernels"), f"--benchmark_out={out}",
                 "--benchmark_out_format=json", f"--benchmark_repetitions={KERNEL_REPETITIONS}",
                 "--benchmark_enable_random_interleaving=true"], os.environ)
    with open(out) as report:
        runs = [run for run in json.load(report)["benchmarks"] if run["run_type"] == "iteration"]
    kernels = {}
    for run in runs:
        kernels.setdefault(run["run_name"].split("/")[0], []).append(run)
    return {name: {key: [run[key] for run in repetitions] for key in repetitions[0]}
            for name, repetitions in kernels.items()}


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


def print_frames(timed, counted):
    print(f"### Frames: Xvfb and llvmpipe, {ROUNDS} rounds, medians; start-up cold (first run, "
          f"empty shader cache, {FRAMES} frames) and warm (second run, {WARM_FRAMES} frames); "
          f"ratios of the runs of a round, median (lowest–highest); instructions from callgrind, "
          f"frames {CALLGRIND_WARMUP + 1} to {CALLGRIND_FRAMES}\n")
    print("| program | time per frame | start-up, cold | start-up, warm | peak memory "
          "| instructions per frame | instructions to first frame, cold | warm |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for name in programs:
        print(f"| {name} | {measured_cells(timed[name], counted[name])} |")
    for other in ("constant colour", "reference", "floor"):
        timed_ratios = [spread([ours[key] / theirs[key]
                                for ours, theirs in zip(timed["korvale"], timed[other])])
                        for key in TIMED_KEYS]
        counted_ratios = [f"{counted['korvale'][key] / counted[other][key]:.4f}"
                          for key in COUNTED_KEYS]
        print(f"| korvale / {other} | " + " | ".join(timed_ratios + counted_ratios) + " |")

    per_frame = counted["korvale"]["frame_ir"] / counted["constant colour"]["frame_ir"]
    print(f"\nGoal, korvale's instructions per frame within 2 % of the constant-colour "
          f"reference: {'yes' if per_frame <= 1.02 else '**no**'} ({per_frame:.4f}).")
    goals = [verdict([ours[key] / theirs[key]
                      for ours, theirs in zip(timed["korvale"], timed["reference"])],
                     within_three_percent) for key in TIMED_KEYS]
    print(f"\nGoal, korvale within 3 % of the reference: time per frame {goals[0]}, "
          f"start-up cold {goals[1]}, warm {goals[2]}, peak memory {goals[3]}.")
    extra = counted["korvale"]["frame_ir"] - counted["reference"]["frame_ir"]
    share = 100 * extra / counted["reference"]["frame_ir"]
    print(f"\nKorvale's per-frame rules (program made current, six uniforms looked up by name and "
          f"set, view and model matrices rebuilt, attribute 0 re-specified) cost {extra:,.0f} "
          f"instructions a frame over the reference, {share:.3f} % of its frame; the six uniform "
          f"setters, look-up and upload, take {counted['korvale']['setter_ir']:,.0f} of them.")


def measure_on_wayland():
    """Korvale and the same-picture reference as Wayland clients of Weston: timed
    rounds, then callgrind. None, with the reason on standard error, when there is
    no Weston or no GLFW that runs on Wayland."""
    # The end-to-end tests' Weston, and how they find a GLFW that runs on Wayland
    # for the korvale binary they are told of.
    os.environ["KORVALE"] = programs["korvale"][0]
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    "e2e"))
    from harness import Weston, wayland_glfw
    folder, missing = wayland_glfw()
    if missing is None and not shutil.which("weston"):
        missing = "weston is not installed"
    if missing is not None:
        print(f"bench: no Wayland pass: {missing}", file=sys.stderr)
        return None
    with Weston(folder) as weston:
        base = weston.env()
        timed = {name: [] for name in WAYLAND_PROGRAMS}
        for number in range(WAYLAND_ROUNDS):
            order = WAYLAND_PROGRAMS[number % 2:] + WAYLAND_PROGRAMS[:number % 2]
            for name in order:
                print(f"bench: Weston, round {number + 1} of {WAYLAND_ROUNDS}, {name}",
                      file=sys.stderr)
                timed[name].append(run_cold_and_warm(name, WAYLAND_FRAMES, base))
        print("bench: Weston, callgrind", file=sys.stderr)
        counted = {name: run_callgrind(name, base, "-wayland") for name in WAYLAND_PROGRAMS}
    return timed, counted


def print_platforms(x11, wayland):
    """Korvale against the same-picture reference on each platform, side by side."""
    print(f"\n### Korvale and the same-picture reference on X11 (Xvfb, {ROUNDS} rounds of "
          f"{FRAMES} frames) and on Wayland (Weston's X11 backend, {WAYLAND_ROUNDS} rounds of "
          f"{WAYLAND_FRAMES} frames, each frame paced by the compositor's repaint); medians, "
          f"ratios as above\n")
    print("| platform | program | time per frame | start-up, cold | start-up, warm | peak memory "
          "| instructions per frame | instructions to first frame, cold | warm |")
    print("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    verdicts = []
    for platform, results in (("X11", x11), ("Wayland", wayland)):
        if results is None:
            continue
        timed, counted = results
        for name in WAYLAND_PROGRAMS:
            print(f"| {platform} | {name} | {measured_cells(timed[name], counted[name])} |")
        timed_ratios = [[ours[key] / theirs[key]
                         for ours, theirs in zip(timed["korvale"], timed["reference"])]
                        for key in TIMED_KEYS]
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
    print("\nGoal, korvale within 3 % of the reference on each platform: " + "; ".join(verdicts)
          + ".")


def print_kernels(kernels, folder):
    def result(name):
        if name not in kernels:
            fail(f"no result for {name}")
        return kernels[name]

    print(f"\n### Kernels, {build_type(folder)} build: Google Benchmark, Korvale and its bound "
          f"timed in turns, {KERNEL_REPETITIONS} repetitions; median (lowest–highest) of the "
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


def main():
    started = time.monotonic()
    timed = {name: [] for name in programs}
    names = list(programs)
    for number in range(ROUNDS):
        turn = number % len(names)
        for name in names[turn:] + names[:turn]:
            print(f"bench: round {number + 1} of {ROUNDS}, {name}", file=sys.stderr)
            timed[name].append(run_cold_and_warm(name))

    kernels = {}
    for folder in (build, default_build):
        print(f"bench: kernels, {build_type(folder)} build", file=sys.stderr)
        kernels[folder] = run_kernels(folder)

    print(f"bench: callgrind, the {len(programs)} programs side by side", file=sys.stderr)
    with ThreadPoolExecutor(len(programs)) as pool:
        counted = dict(zip(programs, pool.map(run_callgrind, programs)))

    wayland = measure_on_wayland()

    print_frames(timed, counted)
    print_platforms((timed, counted), wayland)
    for folder, results in kernels.items():
        print_kernels(results, folder)
    shutil.rmtree(scratch)
    print(f"bench: done in {time.monotonic() - started:.0f} s", file=sys.stderr)


main()
