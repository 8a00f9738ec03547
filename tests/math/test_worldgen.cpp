// Expected values are worked out by hand or with numpy.float32, one operation
// at a time; hex first, decimal beside.

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "float_bits.h"
#include "worldgen.h"

namespace {

const float sentinel = floatFromBits(0xdeadbeefu);

// Runs normalizeVertices on the first coordinateCount floats and returns what it printed.
std::string normalizeCapturingOutput(std::vector<float> &vertices, uint32_t coordinateCount,
                                     float radius) {
    testing::internal::CaptureStdout();
    normalizeVertices(vertices.data(), coordinateCount, radius);
    return testing::internal::GetCapturedStdout();
}

TEST(GenerateWorld, HasTheIcosahedronsCoordinateCount) {
    World *world = generateWorld();
    ASSERT_NE(nullptr, world);
    EXPECT_EQ(36u, world->coordinateCount);
    uint32_t levelZero = 0;
    populateIcosphere(&levelZero, 0);
    EXPECT_EQ(levelZero, world->coordinateCount);
    std::free(world);
}

// 36 for level 0 (12 vertices), 126 for level 1 (42), 486 for level 2 (162),
// and 2013265926 = 30 * 2^26 + 6 for level 13, the last that fits in 32 bits.
TEST(PopulateIcosphere, CountsThreeCoordinatesPerVertex) {
    for (uint8_t level = 0; level <= 13; ++level) {
        uint32_t count = 0xdeadbeefu;
        populateIcosphere(&count, opaque(level));
        const uint64_t vertices = 10 * (uint64_t{1} << (2 * level)) + 2;
        EXPECT_EQ(3 * vertices, count) << "level " << int{level};
    }
}

TEST(NormalizeVertices, PrintsTheCoordinateCountEvenWhenThereIsNothingToDo) {
    std::vector<float> vertices(3, sentinel);
    EXPECT_EQ("Normalizing 0 vertices\n", normalizeCapturingOutput(vertices, 0, 1.0f));
    EXPECT_TRUE(sameBits(std::vector<float>(3, sentinel), vertices));
}

TEST(NormalizeVertices, PutsTheIcosahedronOnTheUnitSphere) {
    const float p = 0x1.9e377ap0f; // golden ratio, 1.618034
    // Every vertex has length sqrt(1 + p * p) = 0x1.e6f0e2p+0 (1.9021131) and
    // becomes (0, +-a, +-b) or a rotation of it.
    const float a = 0x1.0d2cap-1f; // 1 * (1 / length), 0.5257311
    const float b = 0x1.b3888p-1f; // p * (1 / length), 0.8506508
    // clang-format off
    std::vector<float> vertices = {
        -1,  p,  0,
         1,  p,  0,
        -1, -p,  0,
         1, -p,  0,
         0, -1,  p,
         0,  1,  p,
         0, -1, -p,
         0,  1, -p,
         p,  0, -1,
         p,  0,  1,
        -p,  0, -1,
        -p,  0,  1,
    };
    const std::vector<float> expected = {
        -a,  b,  0,
         a,  b,  0,
        -a, -b,  0,
         a, -b,  0,
         0, -a,  b,
         0,  a,  b,
         0, -a, -b,
         0,  a, -b,
         b,  0, -a,
         b,  0,  a,
        -b,  0, -a,
        -b,  0,  a,
    };
    // clang-format on
    vertices.insert(vertices.end(), 3, sentinel);

    EXPECT_EQ("Normalizing 36 vertices\n", normalizeCapturingOutput(vertices, 36, 1.0f));
    EXPECT_TRUE(sameBits(expected, std::span<const float>(vertices).first(36)));
    EXPECT_TRUE(
        sameBits(std::vector<float>(3, sentinel), std::span<const float>(vertices).subspan(36)));
}

TEST(NormalizeVertices, ScalesToTheRadiusAndKeepsTheOriginThere) {
    struct {
        float radius;
        std::vector<float> expected; // for (3, 0, 4) and (0, 0, 0)
    } const cases[] = {
        {10.0f, {6, 0, 8, 0, 0, 0}},
        // The opposite point of the sphere; 0 * -2 is -0.
        {-10.0f, {-6, -0.0f, -8, 0, 0, 0}},
        {0.0f, {0, 0, 0, 0, 0, 0}},
        {1.0f, {0x1.333334p-1f /* 0.6 */, 0, 0x1.99999ap-1f /* 0.8 */, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("radius " + std::to_string(c.radius));
        std::vector<float> vertices = {3, 0, 4, 0, 0, 0, sentinel};
        EXPECT_EQ("Normalizing 6 vertices\n", normalizeCapturingOutput(vertices, 6, c.radius));
        EXPECT_TRUE(sameBits(c.expected, std::span<const float>(vertices).first(6)));
        EXPECT_TRUE(sameBits(sentinel, vertices[6]));
    }
}

// The formulas spelt out one rounding per statement, apart from the code under test.
void referenceScale(float *v, float radius) {
    const float xx = v[0] * v[0];
    const float yy = v[1] * v[1];
    const float zz = v[2] * v[2];
    const float xy = xx + yy;
    const float sum = xy + zz;
    const float length = std::sqrt(sum);
    if (length == 0.0f) {
        v[0] = 0.0f;
        v[1] = 0.0f;
        v[2] = 0.0f;
        return;
    }
    const float s = radius / length;
    v[0] = v[0] * s;
    v[1] = v[1] * s;
    v[2] = v[2] * s;
}

TEST(NormalizeVertices, MatchesTheFormulasOnRandomVertices) {
    std::mt19937 rng(31415926);
    const float radii[] = {
        1.0f, -1.0f, 0.0f, 6371.0f, randomFloat(rng, -40, -1), randomFloat(rng, 1, 40)};
    for (const float radius : radii) {
        // Magnitudes from squares that underflow (2^-80) to squares that
        // overflow (2^60), some vertices at the origin, some coordinates zero.
        std::vector<float> vertices;
        // Not a multiple of any vector width: the loop's tail runs too.
        for (int k = 0; k < 1007; ++k) {
            const int scale = -80 + static_cast<int>(rng() % 141);
            const bool origin = rng() % 32 == 0;
            for (int axis = 0; axis < 3; ++axis) {
                const bool zero = origin || rng() % 16 == 0;
                vertices.push_back(zero ? 0.0f : randomFloat(rng, scale - 4, scale));
            }
        }
        std::vector<float> expected = vertices;
        for (size_t i = 0; i < expected.size(); i += 3) {
            referenceScale(&expected[i], radius);
        }
        const uint32_t count = static_cast<uint32_t>(vertices.size());
        vertices.push_back(sentinel);

        SCOPED_TRACE("radius " + describeFloat(radius));
        EXPECT_EQ("Normalizing 3021 vertices\n", normalizeCapturingOutput(vertices, count, radius));
        const std::span<const float> want(expected);
        const std::span<const float> got(vertices);
        int failures = 0;
        for (size_t i = 0; i < count && failures < 5; i += 3) {
            const testing::AssertionResult same = sameBits(want.subspan(i, 3), got.subspan(i, 3));
            if (!same) {
                ADD_FAILURE() << "vertex " << i / 3 << "\n" << same.message();
                ++failures;
            }
        }
        EXPECT_TRUE(sameBits(sentinel, vertices[count]));
    }
}

#if defined(__x86_64__)
// The emulated runs say which processor they stand for; this checks that the
// loop chosen above was really the one meant.
TEST(NormalizeVertices, RunsOnTheProcessorItIsTestedFor) {
    const char *expected = std::getenv("KORVALE_EXPECT_AVX2");
    if (expected == nullptr) {
        GTEST_SKIP() << "only the emulated runs name the processor they stand for";
    }
    EXPECT_EQ(std::string(expected) == "1", __builtin_cpu_supports("avx2") != 0);
}
#endif

TEST(ReducedSymmetricPair, IsTheTriangularNumberOfTheSumPlusTheSmallerIndex) {
    struct {
        uint32_t a, b, key;
    } const cases[] = {
        {0, 0, 0},
        {0, 1, 1},
        {1, 0, 1},
        {0, 2, 3},
        {1, 1, 4},
        {0, 3, 6},
        {2, 1, 7},
        {2, 2, 12},
        {5, 3, 39},
        {1000, 7, 507535},
        // T(92680) + 46340, the largest key below the wrap.
        {46340, 46340, 4294883880u},
        // Sum 92681 wraps: T(92681) + 37075 = 2^32.
        {37075, 55606, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.key, reducedSymmetricPair(opaque(c.a), opaque(c.b)))
            << "(" << c.a << ", " << c.b << ")";
    }
}

TEST(ReducedSymmetricPair, GivesEveryPairOfSmallIndicesItsOwnKey) {
    const uint32_t limit = 2000;
    // Keys of sums below 2 * limit stay below T(2 * limit).
    std::vector<bool> seen(size_t{2 * limit} * (2 * limit + 1) / 2, false);
    for (uint32_t a = 0; a < limit; ++a) {
        for (uint32_t b = a; b < limit; ++b) {
            const uint32_t key = reducedSymmetricPair(a, b);
            ASSERT_EQ(key, reducedSymmetricPair(b, a)) << "(" << a << ", " << b << ")";
            ASSERT_LT(key, seen.size()) << "(" << a << ", " << b << ")";
            ASSERT_FALSE(seen[key]) << "(" << a << ", " << b << ") repeats key " << key;
            seen[key] = true;
        }
    }
}

// Up to the stated bound, keys of sum s run from key(0, s) up by one per smaller
// index to key(s / 2, s - s / 2), and end below where the keys of s + 1 start.
TEST(ReducedSymmetricPair, KeepsSumsApartUpToTheStatedBound) {
    const uint32_t bound = 92680;
    uint32_t previousLast = 0;
    for (uint32_t s = 0; s <= bound; ++s) {
        const uint32_t first = reducedSymmetricPair(0, s);
        const uint32_t last = reducedSymmetricPair(s / 2, s - s / 2);
        if (s > 0) {
            ASSERT_GT(first, previousLast) << "sum " << s;
        }
        ASSERT_EQ(s / 2, last - first) << "sum " << s;
        ASSERT_LE(first, last) << "sum " << s; // no wrap inside the sum
        previousLast = last;
    }
    EXPECT_EQ(4294883880u, previousLast);
    // The bound is tight: the keys of the next sum wrap past 2^32.
    EXPECT_GT(reducedSymmetricPair(0, bound + 1), reducedSymmetricPair(46340, 46341));
}

} // namespace
