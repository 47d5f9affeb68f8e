// Small vector arithmetic of the preview, in single precision, each
// operation written out so that its rounding is the same on every build.
#pragma once

#include <algorithm>
#include <cmath>

namespace kxrun::preview {

struct Vec {
    float x, y, z;
};

inline Vec sub(Vec a, Vec b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline float dot(Vec a, Vec b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec cross(Vec a, Vec b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec normalize(Vec a)
{
    float l = std::sqrt(dot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}
inline float clamp01(float v)
{
    return std::min(1.0f, std::max(0.0f, v));
}

}  // namespace kxrun::preview
