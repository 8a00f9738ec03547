#include "worldgen.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "vectormath.h"

World *generateWorld() {
    World *world = static_cast<World *>(std::malloc(sizeof(World)));
    if (world == nullptr) {
        return nullptr;
    }
    world->coordinateCount = 36;
    return world;
}

void populateIcosphere(uint32_t *count, uint8_t level) {
    // powf gives powers of 4 exactly; at level 13 the count is 2013265926,
    // which fits in 32 bits (signed too), and level 14 would not.
    const int32_t p = static_cast<int32_t>(std::pow(4.0f, static_cast<float>(level)));
    *count = 30u * static_cast<uint32_t>(p) + 6u;
}

// The vertex loop. Counted in vertices with a pointer-sized index, so that the
// compiler sees a plain strided loop it can vectorise; every instruction set
// rounds each operation alike (-ffp-contract=off keeps multiply-adds out), so
// every copy of it gives the same bits.
[[gnu::always_inline]] static inline void scaleVertices(float *vertices, size_t vertexCount,
                                                        float radius) {
    for (size_t k = 0; k < vertexCount; k++) {
        float *v = vertices + 3 * k;
        const Vec3 scaled = vec3ScaleToLength(Vec3{v[0], v[1], v[2]}, radius);
        v[0] = scaled.x;
        v[1] = scaled.y;
        v[2] = scaled.z;
    }
}

#if defined(__x86_64__)
// NOTE: with AVX2 the compiler turns the vertices into lanes of x, y and z and
// takes one square root and one division per eight vertices; the x86-64
// baseline (SSE2) has no shuffles for that and runs at about half the speed.
// Which copy runs is chosen on every call, from what the processor reports.
[[gnu::target("avx2")]] static void scaleVerticesWithAvx2(float *vertices, size_t vertexCount,
                                                          float radius) {
    scaleVertices(vertices, vertexCount, radius);
}
#endif

void normalizeVertices(float *vertices, uint32_t coordinateCount, float radius) {
    // The number is of coordinates, not vertices: 36 for the icosahedron.
    std::printf("Normalizing %d vertices\n", static_cast<int>(coordinateCount));
    // A count that is not a multiple of 3 still takes its last, partial vertex whole.
    const size_t vertexCount = coordinateCount / 3u + (coordinateCount % 3u != 0u ? 1u : 0u);
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) {
        scaleVerticesWithAvx2(vertices, vertexCount, radius);
        return;
    }
#endif
    scaleVertices(vertices, vertexCount, radius);
}

uint32_t reducedSymmetricPair(uint32_t a, uint32_t b) {
    const uint32_t s = a + b;
    // s(s + 1) / 2 with the even factor halved first, so that the product does
    // not overflow while the true key fits (and s + 1 never wraps: it is only
    // formed for even s).
    const uint32_t half = s >> 1;
    const uint32_t triangle = (s & 1u) != 0 ? s * (half + 1u) : half * (s + 1u);
    return triangle + (a < b ? a : b);
}
