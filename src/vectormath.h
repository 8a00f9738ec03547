#pragma once

// TODO(vectormath): conventions block, Vec3, Mat4 and the ten operations.
struct Vec3 {
    float x, y, z;
};

struct Mat4 {
    float m[16];
};
