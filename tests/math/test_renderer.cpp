// Expected values are worked out by hand or with numpy.float32, one operation
// at a time; hex first, decimal beside.

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "float_bits.h"
#include "renderer.h"

namespace {

// Stands in the floats the function must not write; not a value it can produce
// from the inputs below.
const float sentinel = floatFromBits(0xdeadbeefu);

// Runs setVertexBufferData into a buffer `spare` floats longer than it needs,
// filled with the sentinel.
std::vector<float> expand(const std::vector<float> &vertices, const std::vector<uint32_t> &indices,
                          size_t spare) {
    std::vector<float> dest(6 * indices.size() + spare, sentinel);
    setVertexBufferData(dest.data(), vertices.data(), indices.data(),
                        static_cast<uint32_t>(indices.size()));
    return dest;
}

std::string floatLabel(size_t k) {
    static const char *const parts[] = {"x", "y", "z", "nx", "ny", "nz"};
    char label[32];
    std::snprintf(label, sizeof label, "corner %zu %s", k / 6, parts[k % 6]);
    return std::string(label);
}

struct ExpandCase {
    const char *name;
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    std::vector<float> expected; // six floats per index: position, then normal
};

const float r3 = 0x1.279a74p-1f; // 1 / sqrt(3) through the float steps, 0.57735026

TEST(SetVertexBufferData, ExpandsEachCornerWithItsFaceNormal) {
    const float tiny = 0x1p-70f;
    // Expected: one corner per row, its position, then its face's normal.
    // clang-format off
    const ExpandCase cases[] = {
        // (P0 - P2) x (P0 - P1) = (-1 * 0 - 0 * 0, 0 * -1 - 0 * 0, 0 - 1): -0, -0, -1.
        {"clockwise from the normal's side",
         {0, 0, 0, 1, 0, 0, 0, 1, 0},
         {0, 1, 2},
         {0, 0, 0, -0.0f, -0.0f, -1,
          1, 0, 0, -0.0f, -0.0f, -1,
          0, 1, 0, -0.0f, -0.0f, -1}},
        {"swapped corners reverse the normal",
         {0, 0, 0, 1, 0, 0, 0, 1, 0},
         {0, 2, 1},
         {0, 0, 0, 0, 0, 1,
          0, 1, 0, 0, 0, 1,
          1, 0, 0, 0, 0, 1}},
        {"points towards the origin",
         {1, 0, 0, 0, 1, 0, 0, 0, 1},
         {0, 1, 2},
         {1, 0, 0, -r3, -r3, -r3,
          0, 1, 0, -r3, -r3, -r3,
          0, 0, 1, -r3, -r3, -r3}},
        // Cross product (-4.125, -14.3125, -11.125); its normal is
        // (-0.22188039, -0.76985776, -0.5984047).
        {"irregular",
         {0.5f, -1.25f, 2.0f, 3.0f, 0.75f, -1.5f, -2.25f, 1.0f, 0.125f},
         {0, 1, 2},
         { 0.5f, -1.25f,  2.0f,   -0x1.c6693ap-3f, -0x1.8a2accp-1f, -0x1.32621ap-1f,
           3.0f,  0.75f, -1.5f,   -0x1.c6693ap-3f, -0x1.8a2accp-1f, -0x1.32621ap-1f,
          -2.25f, 1.0f,   0.125f, -0x1.c6693ap-3f, -0x1.8a2accp-1f, -0x1.32621ap-1f}},
        // Doubling scales the cross product by 4 and its length by 4, exactly.
        {"irregular doubled",
         {1.0f, -2.5f, 4.0f, 6.0f, 1.5f, -3.0f, -4.5f, 2.0f, 0.25f},
         {0, 1, 2},
         { 1.0f, -2.5f,  4.0f,  -0x1.c6693ap-3f, -0x1.8a2accp-1f, -0x1.32621ap-1f,
           6.0f,  1.5f, -3.0f,  -0x1.c6693ap-3f, -0x1.8a2accp-1f, -0x1.32621ap-1f,
          -4.5f,  2.0f,  0.25f, -0x1.c6693ap-3f, -0x1.8a2accp-1f, -0x1.32621ap-1f}},
        {"repeated corner",
         {0, 0, 0, 1, 0, 0, 0, 1, 0},
         {0, 0, 1},
         {0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0,
          1, 0, 0, 0, 0, 0}},
        {"corners on one line",
         {0, 0, 0, 1, 0, 0, 2, 0, 0},
         {0, 1, 2},
         {0, 0, 0, 0, 0, 0,
          1, 0, 0, 0, 0, 0,
          2, 0, 0, 0, 0, 0}},
        // The cross product is 2^-140, whose square underflows to 0.
        {"too small for a normal",
         {0, 0, 0, tiny, 0, 0, 0, tiny, 0},
         {0, 1, 2},
         {0,    0,    0, 0, 0, 0,
          tiny, 0,    0, 0, 0, 0,
          0,    tiny, 0, 0, 0, 0}},
        // Vertices 1 and 2 stand in both triangles, each time with that
        // triangle's normal.
        {"shared vertices",
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1},
         {0, 1, 2, 2, 1, 3},
         {0, 0, 0, -0.0f, -0.0f, -1,
          1, 0, 0, -0.0f, -0.0f, -1,
          0, 1, 0, -0.0f, -0.0f, -1,
          0, 1, 0,  r3,    r3,   -r3,
          1, 0, 0,  r3,    r3,   -r3,
          1, 1, 1,  r3,    r3,   -r3}},
    };
    // clang-format on
    const size_t spare = 6;
    for (const ExpandCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> dest = expand(c.vertices, c.indices, spare);
        const std::span<const float> written(dest.data(), c.expected.size());
        EXPECT_TRUE(sameBits(c.expected, written, floatLabel));
        const std::vector<float> untouched(spare, sentinel);
        EXPECT_TRUE(sameBits(untouched, std::span<const float>(dest).subspan(c.expected.size())));
    }
}

TEST(SetVertexBufferData, ReadsAndWritesNothingForNoIndices) {
    std::vector<float> dest(18, sentinel);
    setVertexBufferData(dest.data(), nullptr, nullptr, 0);
    EXPECT_TRUE(sameBits(std::vector<float>(18, sentinel), dest));
}

// The formulas spelt out one rounding per statement, apart from the code under test.
void referenceCorner(float *out, const std::vector<float> &vertices, uint32_t index) {
    out[0] = vertices[3 * size_t{index}];
    out[1] = vertices[3 * size_t{index} + 1];
    out[2] = vertices[3 * size_t{index} + 2];
}

void referenceTriangle(float *out, const std::vector<float> &vertices, const uint32_t *corners) {
    referenceCorner(out, vertices, corners[0]);
    referenceCorner(out + 6, vertices, corners[1]);
    referenceCorner(out + 12, vertices, corners[2]);
    const float ux = out[0] - out[12];
    const float uy = out[1] - out[13];
    const float uz = out[2] - out[14];
    const float vx = out[0] - out[6];
    const float vy = out[1] - out[7];
    const float vz = out[2] - out[8];
    const float cx1 = uy * vz;
    const float cx2 = uz * vy;
    const float cx = cx1 - cx2;
    const float cy1 = uz * vx;
    const float cy2 = ux * vz;
    const float cy = cy1 - cy2;
    const float cz1 = ux * vy;
    const float cz2 = uy * vx;
    const float cz = cz1 - cz2;
    const float xx = cx * cx;
    const float yy = cy * cy;
    const float zz = cz * cz;
    const float xy = xx + yy;
    const float sum = xy + zz;
    const float length = std::sqrt(sum);
    float nx = 0.0f;
    float ny = 0.0f;
    float nz = 0.0f;
    if (!(length == 0.0f)) {
        const float r = 1.0f / length;
        nx = cx * r;
        ny = cy * r;
        nz = cz * r;
    }
    for (int k = 0; k < 3; ++k) {
        out[6 * k + 3] = nx;
        out[6 * k + 4] = ny;
        out[6 * k + 5] = nz;
    }
}

TEST(SetVertexBufferData, MatchesTheFormulasOnRandomMeshes) {
    std::mt19937 rng(20240611);
    std::vector<float> vertices;
    auto addVertex = [&](float x, float y, float z) {
        vertices.insert(vertices.end(), {x, y, z});
        return static_cast<uint32_t>(vertices.size() / 3 - 1);
    };
    // A pool of vertices whose magnitudes run from squares that underflow
    // (2^-80) to squares that overflow (2^60), a few with zero coordinates.
    for (int k = 0; k < 2000; ++k) {
        const int scale = -80 + static_cast<int>(rng() % 141);
        float c[3];
        for (float &value : c) {
            value = rng() % 16 == 0 ? 0.0f : randomFloat(rng, scale - 4, scale);
        }
        addVertex(c[0], c[1], c[2]);
    }
    const uint32_t poolSize = static_cast<uint32_t>(vertices.size() / 3);

    std::vector<uint32_t> indices;
    for (int t = 0; t < 4000; ++t) {
        const uint32_t a = rng() % poolSize;
        const uint32_t b = rng() % poolSize;
        const uint32_t c = rng() % poolSize;
        switch (t % 8) {
        case 5: // a repeated corner
            indices.insert(indices.end(), {a, b, a});
            break;
        case 6: { // corners on one line: P0, P0 + d, P0 + 2d with small integers
            const float p[3] = {float(rng() % 64), float(rng() % 64), float(rng() % 64)};
            const float d[3] = {float(rng() % 9) - 4, float(rng() % 9) - 4, float(rng() % 9) - 4};
            const uint32_t first = addVertex(p[0], p[1], p[2]);
            addVertex(p[0] + d[0], p[1] + d[1], p[2] + d[2]);
            addVertex(p[0] + 2 * d[0], p[1] + 2 * d[1], p[2] + 2 * d[2]);
            indices.insert(indices.end(), {first, first + 1, first + 2});
            break;
        }
        default:
            indices.insert(indices.end(), {a, b, c});
        }
    }

    const size_t spare = 6;
    const std::vector<float> dest = expand(vertices, indices, spare);
    int failures = 0;
    for (size_t t = 0; t < indices.size() / 3 && failures < 5; ++t) {
        float expected[18];
        referenceTriangle(expected, vertices, &indices[3 * t]);
        const testing::AssertionResult same =
            sameBits(expected, std::span<const float>(dest).subspan(18 * t, 18), floatLabel);
        if (!same) {
            ADD_FAILURE() << "triangle " << t << "\n" << same.message();
            ++failures;
        }
    }
    EXPECT_TRUE(sameBits(std::vector<float>(spare, sentinel),
                         std::span<const float>(dest).subspan(6 * indices.size())));
}

} // namespace
