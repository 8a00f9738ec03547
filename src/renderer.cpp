#include "renderer.h"

#include "vectormath.h"

// Copies vertex `index` to the three floats at out and hands it back for the
// normal. Vertex offsets are unsigned 32-bit, as the caller's limits allow.
static Vec3 copyCorner(float *out, const float *vertices, uint32_t index) {
    const uint32_t offset = 3u * index;
    const Vec3 corner = {vertices[offset], vertices[offset + 1u], vertices[offset + 2u]};
    out[0] = corner.x;
    out[1] = corner.y;
    out[2] = corner.z;
    return corner;
}

static void writeNormal(float *out, Vec3 n) {
    out[0] = n.x;
    out[1] = n.y;
    out[2] = n.z;
}

void setVertexBufferData(float *dest, const float *vertices, const uint32_t *indices,
                         uint32_t indexCount) {
    // Output offset of the triangle's first float, 6 * i; the caller keeps
    // 6 * indexCount within 2^31, so it never overflows.
    int32_t o = 0;
    for (uint32_t i = 0; i < indexCount; i += 3) {
        const Vec3 p0 = copyCorner(dest + o, vertices, indices[i]);
        const Vec3 p1 = copyCorner(dest + o + 6, vertices, indices[i + 1]);
        const Vec3 p2 = copyCorner(dest + o + 12, vertices, indices[i + 2]);
        // (P0 - P2) x (P0 - P1): the corners run clockwise seen from where n points.
        const Vec3 n = vec3CrossNormalized(vec3Sub(p0, p2), vec3Sub(p0, p1));
        writeNormal(dest + o + 3, n);
        writeNormal(dest + o + 9, n);
        writeNormal(dest + o + 15, n);
        o += 18;
    }
}
