#pragma once

#include <cstdint>

// The world's vertex data; every count is of float coordinates, three per vertex.
struct World {
    uint32_t coordinateCount;
    // Not set by generateWorld: they hold whatever the allocator left.
    float *vertices;
    uint32_t *indices;
    uint32_t indexCount;
};

// A new World with the icosahedron's coordinateCount (36), or null when the heap
// is exhausted. The caller frees it with free().
World *generateWorld();

// Stores into *count the coordinate count of an icosphere of the given level,
// 30 * 4^level + 6. Level 13 is the highest whose count fits in 32 bits.
void populateIcosphere(uint32_t *count, uint8_t level);

// Prints "Normalizing <coordinateCount> vertices", then moves each vertex of
// the first coordinateCount floats (a multiple of 3) to distance radius from
// the origin along its direction; a vertex at the origin stays there.
void normalizeVertices(float *vertices, uint32_t coordinateCount, float radius);

// Key of the unordered pair {a, b}: T(a + b) + min(a, b), where T(s) = s(s + 1) / 2,
// computed modulo 2^32.
// Keys are distinct for all pairs with a + b <= 92680, so for all indices up to
// 46340 (an icosphere of level 6 has 40962 vertices). Why: a pair is fixed by
// its sum s and its smaller index m <= s / 2, and T(s) + m lies below
// T(s + 1) = T(s) + s + 1, so no two pairs share a key until one reaches 2^32.
// The largest key of sum 92680 is T(92680) + 46340 = 4294883880 < 2^32; sum
// 92681 starts at T(92681) = 4294930221 and wraps at m = 37075: (37075, 55606)
// gets 0, the key of (0, 0).
uint32_t reducedSymmetricPair(uint32_t a, uint32_t b);
