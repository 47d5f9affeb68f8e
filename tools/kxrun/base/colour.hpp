// The colour of each point as the preview paints it, before shading: its
// distance from the cloud's centre (the middle of its bounding box), as a
// share of the farthest point's, picks a place on a ramp from a dark violet
// (deep inside) to a warm gold (the outermost points), gamma-encoded to
// 8 bits. The outputs that store colours per point use these, so a point
// cloud opened elsewhere shows the preview's colours.
#pragma once

#include "base/point_block.hpp"
#include "kx.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kxrun {

struct Rgb8 {
    std::uint8_t r, g, b;
};

// The bounding box of a cloud, grown one point at a time. Minima and
// maxima combine exactly, so any split of the cloud gives the same box.
struct CloudBox {
    KtVector lo{1e30f, 1e30f, 1e30f};
    KtVector hi{-1e30f, -1e30f, -1e30f};
    void add(const KtVector& p);
    void add(const CloudBox& other);
    KtVector centre() const;
};

// Distance of `p` from `centre`, as the ramp measures it. Inline: the PLY's
// colour pass runs it over a gigabyte of records in a loop of its own.
inline float distanceFrom(const KtVector& p, const KtVector& centre)
{
    const float dx = p.x - centre.x;
    const float dy = p.y - centre.y;
    const float dz = p.z - centre.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A colour in linear light, each channel 0 to 1.
struct LinearRgb {
    float r, g, b;
};

// The ramp's colour at `tint` (0 to 1, clamped) in linear light: the
// preview shades it, the outputs that store colours encode it directly.
LinearRgb rampColour(float tint);

class ColourRamp {
public:
    // `reach`: the farthest point's distanceFrom() the centre.
    explicit ColourRamp(float reach);

    // Where on the ramp a point at `distance` lies, 0 to 1: the ramp spans
    // the outer half of the distances, where a shell-like cloud's detail is.
    float tint(float distance) const;

    // The ramp's colour at `tint` (linear light), as 8-bit display values.
    Rgb8 colour(float tint) const;

    // The stretch of the ramp between two stops that `tint` lies on. Along
    // one stretch each channel of colour() only grows or only shrinks with
    // the tint, rounding included.
    static std::size_t stretch(float tint);

private:
    float inv_reach_;
    std::array<std::uint8_t, 4096> encode_{};  // linear light to gamma 2.2
};

// How a whole cloud is coloured: from the centre of its box, on a ramp
// that reaches its farthest point.
struct CloudColouring {
    KtVector centre;
    ColourRamp ramp;
};
CloudColouring colouringOf(const PointCloud& cloud);

}  // namespace kxrun
