#pragma once

#include <cstdint>

// The world's vertex data; every count is of float coordinates, three per vertex.
struct World {
    uint32_t coordinateCount;
    // TODO(worldgen): further members
};

World *generateWorld();
void populateIcosphere(uint32_t *count, uint8_t level);
void normalizeVertices(float *vertices, uint32_t coordinateCount, float radius);
uint32_t reducedSymmetricPair(uint32_t a, uint32_t b);
