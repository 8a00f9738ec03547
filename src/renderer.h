#pragma once

#include <cstdint>

// Expands indexed triangles into six floats per corner: the corner's position,
// then its triangle's unit normal of (P0 - P2) x (P0 - P1), or zero for a
// degenerate triangle. Writes exactly 6 * indexCount floats to dest.
// The caller keeps indexCount a multiple of 3, every index inside vertices,
// 6 * indexCount at most 2^31, and dest apart from both inputs.
void setVertexBufferData(float *dest, const float *vertices, const uint32_t *indices,
                         uint32_t indexCount);
