// Small vector arithmetic of the preview, in single precision, each
// operation written out so that its rounding is the same on every build.
#pragma once

#include <algorithm>
#include <cmath>

namespace kxrun::preview_before {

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

// clamp(floor(v), lo, hi) and clamp(ceil(v), lo, hi) for lo <= hi, both
// well within the range of a float's exact integers; NaN gives lo. Without
// a rounding instruction in the base instruction set, std::floor costs a
// call's worth of work, and the float-to-int conversion of a huge value
// is undefined: these compare first, then truncate a value known to fit.
inline int floorClamped(float v, int lo, int hi)
{
    if (!(v > static_cast<float>(lo)))
        return lo;
    if (!(v < static_cast<float>(hi)))
        return hi;
    const int t = static_cast<int>(v);  // towards zero
    return static_cast<float>(t) > v ? t - 1 : t;
}
inline int ceilClamped(float v, int lo, int hi)
{
    if (!(v > static_cast<float>(lo)))
        return lo;
    if (!(v < static_cast<float>(hi)))
        return hi;
    const int t = static_cast<int>(v);
    return static_cast<float>(t) < v ? t + 1 : t;
}

}  // namespace kxrun::preview_before
