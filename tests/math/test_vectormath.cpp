// Expected values are worked out by hand or with numpy.float32, one operation
// at a time in the order the header documents; hex first, decimal beside.

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "float_bits.h"
#include "vectormath.h"

namespace {

testing::AssertionResult sameVec3(Vec3 expected, Vec3 actual) {
    const float e[] = {expected.x, expected.y, expected.z};
    const float a[] = {actual.x, actual.y, actual.z};
    return sameBits(e, a, [](size_t k) { return std::string(1, "xyz"[k]); });
}

// Every element is listed on a mismatch, named (column, row).
testing::AssertionResult sameMat4(const Mat4 &expected, const Mat4 &actual) {
    return sameBits(expected.m, actual.m, [](size_t k) {
        char label[16];
        std::snprintf(label, sizeof label, "(%zu, %zu)", k / 4, k % 4);
        return std::string(label);
    });
}

Mat4 mat4FromColumns(const float (&columns)[4][4]) {
    Mat4 result;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            result.m[4 * c + r] = columns[c][r];
        }
    }
    return result;
}

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();
// 1 + 2^-12: its square needs 25 significant bits, so a product of two of them
// is rounded, and a fused multiply-add would keep the lost bit.
const float e = 0x1.001p0f;

struct VectorCase {
    const char *name;
    Vec3 a;
    Vec3 b;
    Vec3 expected;
};

struct ScalarCase {
    const char *name;
    Vec3 a;
    Vec3 b;
    float expected;
};

TEST(Vec3Dot, AddsTheRoundedProductsLeftToRight) {
    const ScalarCase cases[] = {
        // (1 + 2^24) rounds to 2^24 before -2^24 is added; right to left gives 1.
        {"left to right", {1.0f, 0x1p24f, -0x1p24f}, {1.0f, 1.0f, 1.0f}, 0.0f},
        // Both products round to 1 + 2^-11 before they cancel; fused, 2^-24 is left.
        {"rounded products", {e, e, 0.0f}, {e, -e, 0.0f}, 0.0f},
        {"inexact", {0.1f, 0.2f, 0.3f}, {0.7f, 0.5f, -0.9f}, -0x1.99999cp-4f /* -0.10000001 */},
    };
    for (const ScalarCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameBits(c.expected, vec3Dot(opaque(c.a), opaque(c.b))));
    }
}

TEST(Vec3Length, IsTheSquareRootOfTheDot) {
    EXPECT_TRUE(sameBits(13.0f, vec3Length(opaque(Vec3{3.0f, 4.0f, 12.0f}))));
    EXPECT_TRUE(
        sameBits(0x1.7f255p-2f /* 0.37416577 */, vec3Length(opaque(Vec3{0.1f, 0.2f, 0.3f}))));
}

TEST(Vec3SubAndCross, FollowTheWrittenFormulas) {
    EXPECT_TRUE(sameVec3({-0.5f, 3.0f, 0.0f}, vec3Sub(opaque(Vec3{1.0f, 2.0f, -3.0f}),
                                                      opaque(Vec3{1.5f, -1.0f, -3.0f}))));

    const VectorCase cases[] = {
        {"x cross y", {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
        {"y cross x", {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}},
        {"integers", {1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}, {-3.0f, 6.0f, -3.0f}},
        {"inexact",
         {0.1f, 0.2f, 0.3f},
         {0.7f, 0.5f, -0.9f},
         {-0x1.51eb84p-2f /* -0.32999998 */, 0x1.333334p-2f /* 0.3 */,
          -0x1.70a3d8p-4f /* -0.09 */}},
        // Rounded products cancel exactly; a fused multiply-add would leave residue.
        {"self, rounded products", {e, 3.0f * e, 5.0f}, {e, 3.0f * e, 5.0f}, {0.0f, 0.0f, 0.0f}},
    };
    for (const VectorCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameVec3(c.expected, vec3Cross(opaque(c.a), opaque(c.b))));
    }
}

struct NormalizeCase {
    const char *name;
    Vec3 v;
    Vec3 expected;
};

TEST(Vec3Normalize, MultipliesByTheReciprocalOrGivesZero) {
    const float r37 = 0x1.50b06ap-3f; // 1 / sqrt(37) through the float steps, 0.16439898
    const NormalizeCase cases[] = {
        {"zero", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
        {"negative zero gives positive zeros", {-0.0f, -0.0f, -0.0f}, {0.0f, 0.0f, 0.0f}},
        {"exact",
         {3.0f, -4.0f, 12.0f},
         {0x1.d89d8cp-3f /* 0.23076925 */, -0x1.3b13b2p-2f /* -0.30769232 */,
          0x1.d89d8cp-1f /* 0.923077 */}},
        // z is 6 * r; 6 / len would be 0x1.f9089ep-1 (0.98639387).
        {"reciprocal", {0.0f, 1.0f, 6.0f}, {0.0f, r37, 0x1.f908ap-1f /* 0.9863939 */}},
        // Squares of 2^-75 are 2^-150, which rounds to 0.
        {"squares underflow", {0x1p-75f, -0x1p-75f, 0x1p-75f}, {0.0f, 0.0f, 0.0f}},
        {"smallest square kept", {0x1p-74f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {"subnormal squares",
         {1e-20f, 2e-20f, 0.0f},
         {0x1.c9f258p-2f /* 0.44721353 */, 0x1.c9f258p-1f /* 0.89442706 */, 0.0f}},
        // The length overflows to infinity and its reciprocal is 0.
        {"square overflows", {0x1p64f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
        // Each finite component times 0 is a zero of its own sign.
        {"square overflows, signs kept", {-0x1p64f, 1.0f, -0.0f}, {-0.0f, 0.0f, -0.0f}},
    };
    for (const NormalizeCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameVec3(c.expected, vec3Normalize(opaque(c.v))));
    }

    // The case above tells the two apart only if the quotient really differs.
    ASSERT_NE(floatBits(0x1.f908ap-1f), floatBits(6.0f / opaque(0x1.854bfcp2f /* sqrt 37 */)));
}

TEST(Vec3Normalize, PassesNaNThrough) {
    const Vec3 n = vec3Normalize(opaque(Vec3{nan, 1.0f, 2.0f}));
    EXPECT_TRUE(std::isnan(n.x));
    EXPECT_TRUE(std::isnan(n.y));
    EXPECT_TRUE(std::isnan(n.z));

    // An infinite length gives the reciprocal 0, and infinity times 0 is NaN.
    const Vec3 infinite = vec3Normalize(opaque(Vec3{inf, 1.0f, 0.0f}));
    EXPECT_TRUE(std::isnan(infinite.x));
    EXPECT_TRUE(sameBits(0.0f, infinite.y));
    EXPECT_TRUE(sameBits(0.0f, infinite.z));
}

TEST(Vec3CrossNormalized, IsAUnitNormalOrZero) {
    const VectorCase cases[] = {
        {"parallel", {1.0f, 2.0f, 3.0f}, {2.0f, 4.0f, 6.0f}, {0.0f, 0.0f, 0.0f}},
        {"zero operand", {0.0f, 0.0f, 0.0f}, {1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 0.0f}},
        {"scaled axes", {2.0f, 0.0f, 0.0f}, {0.0f, 3.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
        {"equal sides",
         {1.0f, 0.0f, -1.0f},
         {1.0f, -1.0f, 0.0f},
         {-0x1.279a74p-1f, -0x1.279a74p-1f, -0x1.279a74p-1f}}, // -1/sqrt(3), -0.57735026
    };
    for (const VectorCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameVec3(c.expected, vec3CrossNormalized(opaque(c.a), opaque(c.b))));
    }
}

struct ScaleCase {
    const char *name;
    Vec3 v;
    float length;
    Vec3 expected;
};

TEST(Vec3ScaleToLength, DividesOnceThenScales) {
    const ScaleCase cases[] = {
        {"unit",
         {3.0f, 0.0f, 4.0f},
         1.0f,
         {0x1.333334p-1f /* 0.6 */, 0.0f, 0x1.99999ap-1f /* 0.8 */}},
        {"radius 10", {3.0f, 0.0f, 4.0f}, 10.0f, {6.0f, 0.0f, 8.0f}},
        // The opposite point; 0 * -2 is -0.
        {"radius -10", {3.0f, 0.0f, 4.0f}, -10.0f, {-6.0f, -0.0f, -8.0f}},
        {"radius 0", {3.0f, 0.0f, 4.0f}, 0.0f, {0.0f, 0.0f, 0.0f}},
        {"zero vector", {0.0f, 0.0f, 0.0f}, 5.0f, {0.0f, 0.0f, 0.0f}},
        {"zero vector, negative length", {0.0f, 0.0f, 0.0f}, -5.0f, {0.0f, 0.0f, 0.0f}},
        {"already that long", {1.0f, 2.0f, 2.0f}, 3.0f, {1.0f, 2.0f, 2.0f}},
        // k = 3 / len; 3 * (1 / len) or a normalised vector times 3 give
        // 0x1.f908ap-2 and 0x1.7ac678p+1, components times 3 over len the latter.
        {"one division",
         {0.0f, 1.0f, 6.0f},
         3.0f,
         {0.0f, 0x1.f9089ep-2f /* 0.49319693 */, 0x1.7ac676p1f /* 2.9591815 */}},
    };
    for (const ScaleCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameVec3(c.expected, vec3ScaleToLength(opaque(c.v), opaque(c.length))));
    }
}

TEST(Mat4Identity, HasOnesOnTheDiagonalOnly) {
    const Mat4 expected = mat4FromColumns({
        {1.0f, 0.0f, 0.0f, 0.0f},
        {0.0f, 1.0f, 0.0f, 0.0f},
        {0.0f, 0.0f, 1.0f, 0.0f},
        {0.0f, 0.0f, 0.0f, 1.0f},
    });
    EXPECT_TRUE(sameMat4(expected, mat4Identity()));
}

TEST(Mat4Perspective, GivesTheSceneProjectionToTheBit) {
    // f = 1 / tanf(0.7f) = 0x1.2fef14p+0; carried in double to the end it would
    // be 0x1.2fef16p+0, and (0, 0) would come out as 0x1.55ecf8p-1.
    const Mat4 expected = mat4FromColumns({
        {0x1.55ecf6p-1f /* 0.6678235 */, 0.0f, 0.0f, 0.0f},
        {0.0f, 0x1.2fef14p0f /* 1.1872418 */, 0.0f, 0.0f},
        {0.0f, 0.0f, -0x1.008334p0f /* -1.002002 */, -1.0f},
        {0.0f, 0.0f, -0x1.9a029p-3f /* -0.2002002 */, 0.0f},
    });
    const Mat4 actual =
        mat4Perspective(opaque(1.4f), opaque(800.0f / 450.0f), opaque(0.1f), opaque(100.0f));
    EXPECT_TRUE(sameMat4(expected, actual));
}

struct LookAtCase {
    const char *name;
    Vec3 eye;
    Vec3 centre;
    Vec3 up;
    float columns[4][4];
};

// The signs of zeros follow from the arithmetic: -f of a zero component is -0,
// and -dot of a zero dot is -0.
TEST(Mat4LookAt, BuildsTheViewMatrix) {
    const LookAtCase cases[] = {
        {"scene camera",
         {0.0f, 0.0f, 5.0f},
         {0.0f, 0.0f, 0.0f},
         {0.0f, 1.0f, 0.0f},
         {{1.0f, 0.0f, -0.0f, 0.0f},
          {-0.0f, 1.0f, -0.0f, 0.0f},
          {0.0f, 0.0f, 1.0f, 0.0f},
          {-0.0f, -0.0f, -5.0f, 1.0f}}},
        // s and u are zero, so only -f and the depth of the eye remain.
        {"view parallel to up",
         {0.0f, 5.0f, 0.0f},
         {0.0f, 0.0f, 0.0f},
         {0.0f, 1.0f, 0.0f},
         {{0.0f, 0.0f, -0.0f, 0.0f},
          {0.0f, 0.0f, 1.0f, 0.0f},
          {0.0f, -0.0f, -0.0f, 0.0f},
          {-0.0f, -0.0f, -5.0f, 1.0f}}},
        {"eye at centre",
         {1.0f, 2.0f, 3.0f},
         {1.0f, 2.0f, 3.0f},
         {0.0f, 1.0f, 0.0f},
         {{0.0f, 0.0f, -0.0f, 0.0f},
          {0.0f, 0.0f, -0.0f, 0.0f},
          {0.0f, 0.0f, -0.0f, 0.0f},
          {-0.0f, -0.0f, 0.0f, 1.0f}}},
        {"oblique",
         {1.5f, 2.25f, -3.0f},
         {0.25f, -0.5f, 1.0f},
         {0.0f, 1.0f, 0.0f},
         {{-0x1.e8b19cp-1f /* -0.95448005 */, -0x1.4f23e2p-3f /* -0.16364266 */,
           0x1.feb98ap-3f /* 0.24937733 */, 0.0f},
          {0.0f, 0x1.ac10bcp-1f /* 0.8360652 */, 0x1.18e60cp-1f /* 0.5486301 */, 0.0f},
          {-0x1.316f02p-2f /* -0.29827502 */, 0x1.0c1cb4p-1f /* 0.5236565 */,
           -0x1.98946ep-1f /* -0.7980074 */, 0.0f},
          {0x1.12e3e4p-1f /* 0.5368949 */, -0x1.0910cp-4f /* -0.06471324 */,
           -0x1.00291p2f /* -4.0025063 */, 1.0f}}},
    };
    for (const LookAtCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Mat4 actual = mat4LookAt(opaque(c.eye), opaque(c.centre), opaque(c.up));
        EXPECT_TRUE(sameMat4(mat4FromColumns(c.columns), actual));
    }
}

} // namespace
