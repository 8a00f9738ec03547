#include "worldgen.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vectormath.h"

World *generateWorld()
{
    World *world = static_cast<World *>(std::malloc(sizeof(World)));
    if (world == nullptr) {
        return nullptr;
    }
    world->coordinateCount = 36;
    return world;
}

void populateIcosphere(uint32_t *count, uint8_t level)
{
    // powf gives powers of 4 exactly; at level 13 the count is 2013265926,
    // which fits in 32 bits (signed too), and level 14 would not.
    const int32_t p = static_cast<int32_t>(std::pow(4.0f, static_cast<float>(level)));
    *count = 30u * static_cast<uint32_t>(p) + 6u;
}

void normalizeVertices(float *vertices, uint32_t coordinateCount, float radius)
{
    // The number is of coordinates, not vertices: 36 for the icosahedron.
    std::printf("Normalizing %d vertices\n", static_cast<int>(coordinateCount));
    for (uint32_t i = 0; i < coordinateCount; i += 3) {
        const Vec3 v = {vertices[i], vertices[i + 1], vertices[i + 2]};
        const Vec3 scaled = vec3ScaleToLength(v, radius);
        vertices[i] = scaled.x;
        vertices[i + 1] = scaled.y;
        vertices[i + 2] = scaled.z;
    }
}

uint32_t reducedSymmetricPair(uint32_t a, uint32_t b)
{
    const uint32_t s = a + b;
    // s(s + 1) / 2 with the even factor halved first, so that the product does
    // not overflow while the true key fits (and s + 1 never wraps: it is only
    // formed for even s).
    const uint32_t half = s >> 1;
    const uint32_t triangle = (s & 1u) != 0 ? s * (half + 1u) : half * (s + 1u);
    return triangle + (a < b ? a : b);
}
