"""Runs Korvale's benchmarks and prints the table, in Markdown.

Usage: run.py BUILD_DIR DEFAULT_BUILD_DIR, from the repository root, on an X
display (scripts/bench gives it a private Xvfb screen with Mesa's llvmpipe).
BUILD_DIR is a Release build; the kernels also run from DEFAULT_BUILD_DIR, a
build of the type scripts/build makes.

1. The floor, the same-picture reference and korvale, one after the other in
   ROUNDS rounds (the order turns every round), FRAMES frames a run, under the
   frame-limit preload: median time per frame, time from process start to the
   first frame and peak resident memory. The ratios are medians of the ratios
   within each round, whose runs met much the same load.
2. The kernel benchmarks, each of which times Korvale and its bound in turns,
   KERNEL_REPETITIONS times, the repetitions of all of them shuffled together:
   the median ratio, and the lowest and highest, which show the noise.
3. The three programs once more under callgrind, side by side (instruction
   counts do not depend on the load): instructions up to the first frame, and
   per frame over the frames after the warm-up.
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
CALLGRIND_FRAMES = 30
CALLGRIND_WARMUP = 10
KERNEL_REPETITIONS = 5

build = os.path.abspath(sys.argv[1])
default_build = os.path.abspath(sys.argv[2])
preload = os.path.join(build, "bench", "libframe_limit.so")
programs = {
    "floor": os.path.join(build, "bench", "floor"),
    "reference": os.path.join(build, "bench", "reference"),
    "korvale": os.path.join(build, "korvale"),
}
# Every run compiles its shaders afresh: with Mesa's disk cache, whichever
# program ran first would pay for the others.
os.environ["MESA_SHADER_CACHE_DISABLE"] = "true"
scratch = tempfile.mkdtemp(prefix="korvale-bench-")


def fail(message):
    sys.exit(f"bench: {message}")


def run_quietly(command, environment=None):
    result = subprocess.run(command, env=environment, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        fail(f"{' '.join(command)} ended with status {result.returncode}:\n{result.stderr}")


def run_frames(name):
    log = os.path.join(scratch, f"{name}.frames")
    environment = dict(os.environ, LD_PRELOAD=preload, KORVALE_FRAMES=str(FRAMES),
                       KORVALE_FRAME_LOG=log, KORVALE_LAUNCH_NS=str(time.monotonic_ns()))
    run_quietly([programs[name]], environment)
    with open(log) as lines:
        record = {key: int(value) for key, value in (line.split() for line in lines)}
    if record["frames"] != FRAMES:
        fail(f"{name} drew {record['frames']} frames, not {FRAMES}")
    return record


def run_callgrind(name):
    out = os.path.join(scratch, f"{name}.callgrind")
    environment = dict(os.environ, LD_PRELOAD=preload, KORVALE_FRAMES=str(CALLGRIND_FRAMES),
                       KORVALE_WARMUP_FRAMES=str(CALLGRIND_WARMUP))
    run_quietly(["valgrind", "--tool=callgrind", "-q", f"--callgrind-out-file={out}",
                 programs[name]], environment)
    # Dump 1 is taken at the first swap, dump 2 at the end of the warm-up and
    # dump 3 at the last swap.
    measured = CALLGRIND_FRAMES - CALLGRIND_WARMUP
    return {"startup_ir": callgrind_summary(f"{out}.1"),
            "frame_ir": callgrind_summary(f"{out}.3") / measured,
            "setter_ir": setter_instructions(f"{out}.3") / measured}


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
                 "--benchmark_enable_random_interleaving=true"])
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


def print_frames(timed, counted):
    print(f"### Frames: Xvfb and llvmpipe, {ROUNDS} rounds of {FRAMES} frames a program, "
          f"medians; ratios of the runs of a round, median (lowest–highest); instructions "
          f"from callgrind, frames {CALLGRIND_WARMUP + 1} to {CALLGRIND_FRAMES}\n")
    print("| program | time per frame | start-up | peak memory | instructions per frame "
          "| instructions to first frame |")
    print("| --- | ---: | ---: | ---: | ---: | ---: |")
    keys = ("frame_ns", "startup_ns", "peak_rss_kib")
    for name in programs:
        frame, startup, memory = (statistics.median(run[key] for run in timed[name]) for key in keys)
        print(f"| {name} | {frame / 1e6:.3f} ms | {startup / 1e6:.0f} ms | {memory / 1024:.1f} MiB "
              f"| {counted[name]['frame_ir'] / 1e6:.3f} M | {counted[name]['startup_ir'] / 1e6:.0f} M |")
    for other in ("reference", "floor"):
        timed_ratios = [spread([ours[key] / theirs[key]
                                for ours, theirs in zip(timed["korvale"], timed[other])])
                        for key in keys]
        counted_ratios = [f"{counted['korvale'][key] / counted[other][key]:.4f}"
                          for key in ("frame_ir", "startup_ir")]
        print(f"| korvale / {other} | " + " | ".join(timed_ratios + counted_ratios) + " |")

    goals = [verdict([ours[key] / theirs[key]
                      for ours, theirs in zip(timed["korvale"], timed["reference"])],
                     lambda ratio: ratio <= 1.03) for key in keys]
    print(f"\nGoal, korvale within 3 % of the reference: time per frame {goals[0]}, "
          f"start-up {goals[1]}, peak memory {goals[2]}.")
    extra = counted["korvale"]["frame_ir"] - counted["reference"]["frame_ir"]
    share = 100 * extra / counted["reference"]["frame_ir"]
    print(f"\nKorvale's per-frame rules (program made current, six uniforms looked up by name and "
          f"set, view and model matrices rebuilt, attribute 0 re-specified) cost {extra:,.0f} "
          f"instructions a frame over the reference, {share:.3f} % of its frame; the six uniform "
          f"setters, look-up and upload, take {counted['korvale']['setter_ir']:,.0f} of them.")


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
    for kernel, size in (("setVertexBufferData", "1 M triangles, 72 MB out"),
                         ("normalizeVertices", "10 M vertices, 120 MB")):
        run = result(kernel)
        ours, copy = (statistics.median(run["bytes"][0] / time for time in run[key])
                      for key in ("korvale_ns", "bound_ns"))
        fractions = [1 / ratio for ratio in run["ratio"]]
        print(f"| {kernel} ({size}) | {ours:.2f} GB/s | memcpy {copy:.2f} GB/s "
              f"| {spread(fractions)} of its bandwidth | ≥ 0.5 "
              f"| {verdict(fractions, lambda fraction: fraction >= 0.5)} |")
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
        for name in names[number % 3:] + names[:number % 3]:
            print(f"bench: round {number + 1} of {ROUNDS}, {name}", file=sys.stderr)
            timed[name].append(run_frames(name))

    kernels = {}
    for folder in (build, default_build):
        print(f"bench: kernels, {build_type(folder)} build", file=sys.stderr)
        kernels[folder] = run_kernels(folder)

    print("bench: callgrind, the three programs side by side", file=sys.stderr)
    with ThreadPoolExecutor(len(programs)) as pool:
        counted = dict(zip(programs, pool.map(run_callgrind, programs)))

    print_frames(timed, counted)
    for folder, results in kernels.items():
        print_kernels(results, folder)
    shutil.rmtree(scratch)
    print(f"bench: done in {time.monotonic() - started:.0f} s", file=sys.stderr)


main()
