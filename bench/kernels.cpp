// Korvale's kernels beside what bounds them: each math operation beside the
// same operation of GLM, the two geometry loops beside memcpy of as many bytes,
// and the file reader beside a plain read loop over the same file.
//
// Each benchmark runs Korvale's side and the bound's side once per iteration,
// taking turns at going first, so that both meet the same load on a shared
// machine; it reports the median time of each side (korvale_ns, bound_ns) and
// the median of the per-iteration ratios (ratio, Korvale over bound). Before
// timing anything the binary checks the geometry loops bit for bit against the
// header operations. scripts/bench prints the table.

#include "initialization.h"
#include "main.h"
#include "renderer.h"
#include "textfiles.h"
#include "vectormath.h"
#include "worldgen.h"

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const size_t tableSize = 1024; // a power of two: inputs are picked by i & (tableSize - 1)
static const size_t callsPerTurn = 4 * tableSize;
static const uint32_t triangleCount = 1000000;
static const uint32_t vertexCount = 10000000;
static const size_t fileSize = 64u << 20;

static std::mt19937 &generator() {
    static std::mt19937 generator(20240601u);
    return generator;
}

static std::vector<float> randomFloats(size_t count, float low, float high) {
    std::uniform_real_distribution<float> distribution(low, high);
    std::vector<float> values(count);
    for (float &value : values) {
        value = distribution(generator());
    }
    return values;
}

static double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

static double nanosecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
        .count();
}

// Runs ours and bound, each returning the nanoseconds it took, once per
// iteration; the one that goes first changes every iteration.
template <typename Ours, typename Bound>
static void compare(benchmark::State &state, Ours ours, Bound bound) {
    std::vector<double> oursTimes, boundTimes, ratios;
    for (auto _ : state) {
        double o, b;
        if (ratios.size() % 2 == 0) {
            o = ours();
            b = bound();
        } else {
            b = bound();
            o = ours();
        }
        oursTimes.push_back(o);
        boundTimes.push_back(b);
        ratios.push_back(o / b);
    }
    state.counters["korvale_ns"] = median(oursTimes);
    state.counters["bound_ns"] = median(boundTimes);
    state.counters["ratio"] = median(ratios);
}

// Nanoseconds a call of operation takes, over callsPerTurn calls on the table
// entries in turn. Every result is kept, so nothing is folded away or spread
// across calls.
template <typename Operation> static double nanosecondsPerCall(Operation operation) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < callsPerTurn; i++) {
        auto result = operation(i & (tableSize - 1));
        benchmark::DoNotOptimize(result);
    }
    return nanosecondsSince(start) / callsPerTurn;
}

template <typename Ours, typename Bound>
static void compareCalls(benchmark::State &state, Ours ours, Bound bound) {
    compare(
        state, [&] { return nanosecondsPerCall(ours); }, [&] { return nanosecondsPerCall(bound); });
}

template <typename Work> static double nanosecondsOnce(Work work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    benchmark::ClobberMemory();
    return nanosecondsSince(start);
}

// Math inputs: the same random vectors and angles for Korvale and GLM.
struct MathInputs {
    std::vector<Vec3> a, b;
    std::vector<glm::vec3> glmA, glmB;
    std::vector<float> angles;
};

static const MathInputs &mathInputs() {
    static const MathInputs inputs = [] {
        MathInputs made;
        const std::vector<float> coordinates = randomFloats(6 * tableSize, -10.0f, 10.0f);
        for (size_t i = 0; i < tableSize; i++) {
            const float *a = &coordinates[6 * i];
            made.a.push_back(Vec3{a[0], a[1], a[2]});
            made.b.push_back(Vec3{a[3], a[4], a[5]});
            made.glmA.push_back(glm::vec3(a[0], a[1], a[2]));
            made.glmB.push_back(glm::vec3(a[3], a[4], a[5]));
        }
        made.angles = randomFloats(tableSize, 0.5f, 2.0f);
        return made;
    }();
    return inputs;
}

static void normalizeVectors(benchmark::State &state) {
    const Vec3 *a = mathInputs().a.data();
    const glm::vec3 *glmA = mathInputs().glmA.data();
    compareCalls(
        state, [a](size_t i) { return vec3Normalize(a[i]); },
        [glmA](size_t i) { return glm::normalize(glmA[i]); });
}

static void crossNormalized(benchmark::State &state) {
    const Vec3 *a = mathInputs().a.data();
    const Vec3 *b = mathInputs().b.data();
    const glm::vec3 *glmA = mathInputs().glmA.data();
    const glm::vec3 *glmB = mathInputs().glmB.data();
    compareCalls(
        state, [a, b](size_t i) { return vec3CrossNormalized(a[i], b[i]); },
        [glmA, glmB](size_t i) { return glm::normalize(glm::cross(glmA[i], glmB[i])); });
}

static void lookAt(benchmark::State &state) {
    const Vec3 *eyes = mathInputs().a.data();
    const glm::vec3 *glmEyes = mathInputs().glmA.data();
    compareCalls(
        state,
        [eyes](size_t i) {
            return mat4LookAt(eyes[i], Vec3{0.0f, 0.0f, 0.0f}, Vec3{0.0f, 1.0f, 0.0f});
        },
        [glmEyes](size_t i) {
            return glm::lookAt(glmEyes[i], glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
        });
}

static void perspective(benchmark::State &state) {
    const float *angles = mathInputs().angles.data();
    compareCalls(
        state,
        [angles](size_t i) {
            return mat4Perspective(angles[i], windowAspectRatio, nearPlane, farPlane);
        },
        [angles](size_t i) {
            return glm::perspective(angles[i], windowAspectRatio, nearPlane, farPlane);
        });
}

// Source and destination of the memcpy side, touched once so that no copy
// pays for first touches of its pages.
static std::vector<char> copyFrom(3 * sizeof(float) * vertexCount, 1);
static std::vector<char> copyTo(copyFrom.size(), 0);

static double copyNanoseconds(size_t size) {
    return nanosecondsOnce([size] { std::memcpy(copyTo.data(), copyFrom.data(), size); });
}

// A triangle soup: every triangle has three corners of its own, at random
// points of the cube [-1, 1]^3, listed in order. The output is written once
// before timing, like the copy's buffers.
static void expandTriangles(benchmark::State &state) {
    static const std::vector<float> vertices = randomFloats(9 * size_t{triangleCount}, -1.0f, 1.0f);
    static const std::vector<uint32_t> indices = [] {
        std::vector<uint32_t> made(3 * size_t{triangleCount});
        for (uint32_t i = 0; i < 3 * triangleCount; i++) {
            made[i] = i;
        }
        return made;
    }();
    static std::vector<float> expanded(18 * size_t{triangleCount}, 0.0f);
    const size_t bytes = expanded.size() * sizeof(float);
    compare(
        state,
        [&] {
            return nanosecondsOnce([&] {
                setVertexBufferData(expanded.data(), vertices.data(), indices.data(),
                                    3 * triangleCount);
            });
        },
        [bytes] { return copyNanoseconds(bytes); });
    state.counters["bytes"] = static_cast<double>(bytes);
}

// Rescales the same vertices over and over: after the first turn they already
// lie on the sphere, which costs the same.
static void normalizeSphere(benchmark::State &state) {
    static std::vector<float> vertices = randomFloats(3 * size_t{vertexCount}, -1.0f, 1.0f);
    const size_t bytes = vertices.size() * sizeof(float);
    compare(
        state,
        [&] {
            return nanosecondsOnce(
                [&] { normalizeVertices(vertices.data(), 3 * vertexCount, 1.0f); });
        },
        [bytes] { return copyNanoseconds(bytes); });
    state.counters["bytes"] = static_cast<double>(bytes);
}

static char textPath[] = "/tmp/korvale-bench-XXXXXX";
static bool textWritten = false;

// A 64 MiB file of printable text, made once and removed when the run ends.
static const char *textFile() {
    if (textWritten) {
        return textPath;
    }
    const int descriptor = mkstemp(textPath);
    std::vector<char> text(fileSize);
    for (size_t i = 0; i < fileSize; i++) {
        text[i] = static_cast<char>(i % 61 == 60 ? '\n' : 'a' + generator()() % 26);
    }
    textWritten = descriptor >= 0 &&
                  write(descriptor, text.data(), fileSize) == static_cast<ssize_t>(fileSize);
    if (descriptor >= 0) {
        close(descriptor);
    }
    if (!textWritten) {
        fprintf(stderr, "Cannot write the text file [%s].\n", textPath);
        unlink(textPath);
        exit(1);
    }
    return textPath;
}

// What any program does to get a file whole: size it, take one block, read to
// the end.
static char *readPlainly(const char *path) {
    const int descriptor = open(path, O_RDONLY);
    struct stat status;
    fstat(descriptor, &status);
    const size_t size = static_cast<size_t>(status.st_size);
    char *text = static_cast<char *>(malloc(size + 1));
    size_t length = 0;
    for (ssize_t count; (count = read(descriptor, text + length, size - length)) > 0;) {
        length += static_cast<size_t>(count);
    }
    text[length] = '\0';
    close(descriptor);
    return text;
}

// Both sides take a new block each time and give it back, as a caller would.
static void readFile(benchmark::State &state) {
    const char *path = textFile();
    compare(
        state, [path] { return nanosecondsOnce([path] { free(readTextFile(path)); }); },
        [path] { return nanosecondsOnce([path] { free(readPlainly(path)); }); });
    state.counters["bytes"] = static_cast<double>(fileSize);
}

// Same bits, or both NaN: which NaN comes out depends on the order the
// compiler gives the operands of a product, which no rule fixes.
static bool sameFloats(const std::vector<float> &a, const std::vector<float> &b) {
    for (size_t i = 0; i < a.size(); i++) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0 &&
            !(std::isnan(a[i]) && std::isnan(b[i]))) {
            return false;
        }
    }
    return true;
}

// The geometry loops must give what the header operations give, bit for bit,
// also for zero, degenerate, tiny, huge and NaN input. 2999 vertices, so that
// the vectorised loops leave a remainder.
static bool geometryMatchesHeader() {
    const size_t count = 2999;
    std::vector<float> vertices = randomFloats(3 * count, -1.0f, 1.0f);
    const float special[] = {0.0f, -0.0f, 1e-30f, -3e-39f, 1e30f, 3e38f, NAN, INFINITY, 1.0f, 2.0f};
    for (size_t i = 0; i < count; i++) {
        vertices[i] = special[generator()() % 10];
    }
    std::vector<uint32_t> indices(3 * 2000);
    for (uint32_t &index : indices) {
        index = static_cast<uint32_t>(generator()() % count);
    }

    std::vector<float> expanded(6 * indices.size(), 0.0f);
    setVertexBufferData(expanded.data(), vertices.data(), indices.data(),
                        static_cast<uint32_t>(indices.size()));
    std::vector<float> expected(expanded.size());
    for (size_t t = 0; t < indices.size() / 3; t++) {
        Vec3 p[3];
        for (size_t k = 0; k < 3; k++) {
            const float *v = &vertices[3 * indices[3 * t + k]];
            p[k] = Vec3{v[0], v[1], v[2]};
        }
        const Vec3 n = vec3CrossNormalized(vec3Sub(p[0], p[2]), vec3Sub(p[0], p[1]));
        for (size_t k = 0; k < 3; k++) {
            const float corner[6] = {p[k].x, p[k].y, p[k].z, n.x, n.y, n.z};
            std::memcpy(&expected[18 * t + 6 * k], corner, sizeof corner);
        }
    }
    const bool expandedSame = sameFloats(expanded, expected);

    std::vector<float> normalized = vertices;
    normalizeVertices(normalized.data(), static_cast<uint32_t>(normalized.size()), -2.5f);
    for (size_t i = 0; i < vertices.size(); i += 3) {
        const Vec3 v =
            vec3ScaleToLength(Vec3{vertices[i], vertices[i + 1], vertices[i + 2]}, -2.5f);
        std::memcpy(&vertices[i], &v, sizeof v);
    }
    const bool normalizedSame = sameFloats(normalized, vertices);

    if (!expandedSame || !normalizedSame) {
        fprintf(stderr, "%s differs from the header operations, bit for bit.\n",
                expandedSame ? "normalizeVertices" : "setVertexBufferData");
    }
    return expandedSame && normalizedSame;
}

// Iterations are pairs of turns, enough for a steady median; scripts/bench
// repeats each benchmark a few times, interleaved at random with the others.
BENCHMARK(normalizeVectors)->Name("vec3Normalize")->Iterations(2000);
BENCHMARK(crossNormalized)->Name("vec3CrossNormalized")->Iterations(2000);
BENCHMARK(lookAt)->Name("mat4LookAt")->Iterations(1000);
BENCHMARK(perspective)->Name("mat4Perspective")->Iterations(1000);
BENCHMARK(expandTriangles)
    ->Name("setVertexBufferData")
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(normalizeSphere)
    ->Name("normalizeVertices")
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(readFile)->Name("readTextFile")->Iterations(7)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!geometryMatchesHeader()) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (textWritten) {
        unlink(textPath);
    }
    return 0;
}
