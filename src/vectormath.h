#pragma once

// Conventions
// - Mat4 is column-major: element (c, r), column c and row r, is m[4 * c + r],
//   the layout glUniformMatrix4fv takes with transpose off.
// - Angles in radians; right-handed coordinates; the camera looks down -z and
//   clip-space depth runs from -1 (near plane) to 1 (far plane).
// - Single precision, every product, sum, quotient and square root rounded on
//   its own in the order written, left to right inside parentheses; no fused
//   multiply-add. Negation only flips the sign bit.
// - A vector of length 0 normalises or rescales to (0, 0, 0).
//
// The build passes -ffp-contract=off to every target that includes this header:
// GCC ignores "#pragma STDC FP_CONTRACT OFF", and g++ 12 turns a dot product
// into fused multiply-adds as soon as the target has them (-march=native on any
// recent x86), which changes last bits and keeps parallel cross products from
// cancelling to exactly 0.

#include <cfloat>
#include <cmath>

// A build whose float operations are not each rounded on their own would
// compile and compute other numbers: x87 arithmetic (32-bit x86 without SSE)
// keeps every intermediate in an 80-bit register, and -ffast-math lets the
// compiler reorder and contract at will. Such a build stops here instead.
#if defined(__FAST_MATH__)
#error                                                                                             \
    "Korvale's geometry is exact only when each float operation is rounded on its own, which -ffast-math (or -Ofast) gives up: build without it."
#endif
static_assert(FLT_EVAL_METHOD == 0,
              "Korvale's geometry is exact only when each float operation is rounded to single "
              "precision on its own, and this target keeps intermediates wider (FLT_EVAL_METHOD is "
              "not 0: x87 arithmetic). On 32-bit x86 build with -msse2 -mfpmath=sse, which "
              "Korvale's CMake build picks by itself; elsewhere pick flags whose float "
              "arithmetic is single precision.");

struct Vec3 {
    float x, y, z;
};

struct Mat4 {
    float m[16];
};

static_assert(sizeof(Vec3) == 12,
              "Vec3 must be three packed floats: vertex arrays are read as Vec3");
static_assert(sizeof(Mat4) == 64, "Mat4 must be sixteen packed floats: it goes to GL unchanged");

inline Vec3 vec3Sub(Vec3 a, Vec3 b) {
    return Vec3{a.x - b.x, a.y - b.y, a.z - b.z};
}

inline float vec3Dot(Vec3 a, Vec3 b) {
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

inline float vec3Length(Vec3 v) {
    return std::sqrt(vec3Dot(v, v));
}

inline Vec3 vec3Cross(Vec3 a, Vec3 b) {
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Unit vector along v, through one reciprocal so that all three components are
// scaled by the same factor. The guard is exact: NaN passes through, and a
// vector whose squares all underflow (components at most 2^-75) has length 0
// and comes out as zero. One whose squares overflow has an infinite length:
// its finite components become zeros of their own sign, an infinite one NaN.
inline Vec3 vec3Normalize(Vec3 v) {
    const float len = vec3Length(v);
    if (len == 0.0f) {
        return Vec3{0.0f, 0.0f, 0.0f};
    }
    const float r = 1.0f / len;
    return Vec3{v.x * r, v.y * r, v.z * r};
}

// Zero for parallel or zero arguments, rather than a NaN direction.
inline Vec3 vec3CrossNormalized(Vec3 a, Vec3 b) {
    return vec3Normalize(vec3Cross(a, b));
}

// v given the length `length` (negative points it the other way), with a single
// division so that the factor is rounded once; zero stays zero for any length.
// Branch-free, so that loops over many vertices vectorise: for a zero length
// the quotient is formed all the same and then not used.
inline Vec3 vec3ScaleToLength(Vec3 v, float length) {
    const float len = vec3Length(v);
    const float k = length / len;
    const bool zero = len == 0.0f;
    return Vec3{zero ? 0.0f : v.x * k, zero ? 0.0f : v.y * k, zero ? 0.0f : v.z * k};
}

inline Mat4 mat4Identity() {
    Mat4 result = {};
    result.m[0] = 1.0f;
    result.m[5] = 1.0f;
    result.m[10] = 1.0f;
    result.m[15] = 1.0f;
    return result;
}

// Right-handed projection mapping view depths -nearPlane and -farPlane to
// normalised depths -1 and 1; fieldOfView is vertical.
inline Mat4 mat4Perspective(float fieldOfView, float aspectRatio, float nearPlane, float farPlane) {
    // f is rounded to float before it is divided by the aspect ratio: carrying
    // it in double gives (0, 0) a different last bit.
    const float f = 1.0f / std::tan(fieldOfView / 2.0f);
    const float depth = nearPlane - farPlane;
    Mat4 result = {};
    result.m[0] = f / aspectRatio;
    result.m[5] = f;
    result.m[10] = (nearPlane + farPlane) / depth;
    result.m[11] = -1.0f;
    result.m[14] = ((2.0f * nearPlane) * farPlane) / depth;
    return result;
}

// View matrix of a camera at eye looking at centre, its own -z axis forward.
// NOTE: with the view parallel to up, or eye equal to centre, the side vector s
// is zero and so is every row it builds; no fallback axis is invented.
inline Mat4 mat4LookAt(Vec3 eye, Vec3 centre, Vec3 up) {
    const Vec3 f = vec3Normalize(vec3Sub(centre, eye));
    const Vec3 s = vec3CrossNormalized(f, up);
    // Unit already when s and f are unit and perpendicular, so not normalised again.
    const Vec3 u = vec3Cross(s, f);
    Mat4 result = {};
    result.m[0] = s.x;
    result.m[1] = u.x;
    result.m[2] = -f.x;
    result.m[4] = s.y;
    result.m[5] = u.y;
    result.m[6] = -f.y;
    result.m[8] = s.z;
    result.m[9] = u.z;
    result.m[10] = -f.z;
    result.m[12] = -vec3Dot(s, eye);
    result.m[13] = -vec3Dot(u, eye);
    result.m[14] = vec3Dot(f, eye);
    result.m[15] = 1.0f;
    return result;
}
