// The colour of each point as the preview paints it, before shading: its
// distance from the cloud's centre (the middle of its bounding box) picks a
// place on a ramp from a dark violet (deep inside) to a warm gold (the
// outermost points), gamma-encoded to 8 bits. The place is the distance's
// rank among the distances of the cloud's outer surface: the farthest
// point in each of a few thousand directions from the centre. What a
// picture of the cloud shows is mostly that surface, so its valleys and
// its tips span the whole ramp, and the points below it (seen only through
// gaps) are the darkest. Ranked among all the points instead, most of the
// surface would be one colour: a shell-like cloud's points bunch up just
// below it. The outputs that store colours per point use these, so a point
// cloud opened elsewhere shows the preview's colours.
#pragma once

#include "base/point_block.hpp"
#include "kx.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// How many points lie at each distance from the centre, in kBins bins of
// equal width from 0 to `reach`, the farthest distance. Counts add up
// exactly, so any split of the points gives the same histogram.
class DistanceHistogram {
public:
    static constexpr std::size_t kBins = 1024;

    explicit DistanceHistogram(float reach);
    void add(float distance)
    {
        const float at = distance * scale_;
        if (!(at >= 0.0f))
            return;  // not a number
        ++counts_[at < static_cast<float>(kBins) ? static_cast<std::size_t>(at) : kBins - 1];
    }
    void add(const DistanceHistogram& other);

    float reach() const { return reach_; }
    const std::vector<std::uint64_t>& counts() const { return counts_; }

private:
    float reach_;
    float scale_;  // bins per unit of distance
    std::vector<std::uint64_t> counts_;
};

// The cloud's outer surface as seen from its centre: the farthest distance
// in each cell of a cube about the centre, kSide x kSide cells a face.
// Maxima combine exactly, so any split of the points gives the same cells.
class OuterReach {
public:
    static constexpr std::size_t kSide = 32;

    static constexpr std::size_t kCells = 6 * kSide * kSide;
    static constexpr std::size_t kNoCell = kCells;  // the centre itself

    OuterReach() : far_(kCells, -1.0f) {}
    // A point at offset (dx, dy, dz) from the centre, `distance` away.
    void add(float dx, float dy, float dz, float distance)
    {
        const std::size_t at = cellOf(dx, dy, dz);
        if (at != kNoCell && distance >= 0.0f)  // not a number otherwise
            raise(at, distance);
    }
    // The farthest distance of cell `at` (see cells()) is at least `distance`.
    void raise(std::size_t at, float distance) { far_[at] = std::max(far_[at], distance); }

    // The cell of a point at offset (dx, dy, dz) from the centre, or kNoCell.
    static std::size_t cellOf(float dx, float dy, float dz)
    {
        const float ax = std::fabs(dx), ay = std::fabs(dy), az = std::fabs(dz);
        std::size_t face = 0;
        float u = 0.0f, v = 0.0f, m = 0.0f;
        if (ax >= ay && ax >= az) {
            face = dx < 0.0f ? 1 : 0;
            m = ax, u = dy, v = dz;
        } else if (ay >= az) {
            face = dy < 0.0f ? 3 : 2;
            m = ay, u = dx, v = dz;
        } else {
            face = dz < 0.0f ? 5 : 4;
            m = az, u = dx, v = dy;
        }
        if (!(m > 0.0f))
            return kNoCell;  // the centre itself, or not a number
        const float inv = 1.0f / m;
        return (face * kSide + cell(u * inv)) * kSide + cell(v * inv);
    }
    void add(const OuterReach& other);

    // The histogram of the cells' farthest distances (cells that hold no
    // point left out), out to `reach`.
    DistanceHistogram histogram(float reach) const;

    // Each cell's farthest distance (-1 where none), cell (face, u, v) at
    // (face * kSide + u) * kSide + v, u and v the cells of the offset's
    // other two coordinates (y and z, x and z, x and y) over its largest.
    const std::vector<float>& cells() const { return far_; }

    // The cell along u or v of a coordinate t over the largest one (in
    // [-1, 1]); never smaller for a larger t.
    static std::size_t cell(float t)
    {
        const float at = (t + 1.0f) * (0.5f * static_cast<float>(kSide));
        return at < static_cast<float>(kSide) ? static_cast<std::size_t>(std::max(at, 0.0f))
                                              : kSide - 1;
    }

private:
    std::vector<float> far_;
};

// The outer reach of every point of `cloud` about `centre`.
OuterReach outerReachOf(const PointCloud& cloud, const KtVector& centre);

class ColourRamp {
public:
    // `reach`: the farthest point's distanceFrom() the centre. With the
    // histogram of the outer surface's distances the tint is the rank of a
    // distance among them (interpolated within a bin); without one, the
    // distance's share of the reach.
    explicit ColourRamp(float reach);
    explicit ColourRamp(const DistanceHistogram& histogram);

    // Where on the ramp a point at `distance` lies, 0 to 1. Never smaller
    // for a larger distance, rounding included (ColourCells relies on it).
    float tint(float distance) const
    {
        const float at = distance * scale_;
        if (!(at > 0.0f))
            return 0.0f;
        if (!(at < static_cast<float>(rank_.size() - 1)))
            return 1.0f;
        const std::size_t j = static_cast<std::size_t>(at);
        const float lo = rank_[j], hi = rank_[j + 1];
        return std::min(hi, lo + (hi - lo) * (at - static_cast<float>(j)));
    }

    // The ramp's colour at `tint` (linear light), as 8-bit display values.
    Rgb8 colour(float tint) const;

    // The stretch of the ramp between two stops that `tint` lies on. Along
    // one stretch each channel of colour() only grows or only shrinks with
    // the tint, rounding included.
    static std::size_t stretch(float tint);

private:
    void fillEncoder();

    float scale_ = 0.0f;                       // entries of rank_ per unit of distance
    std::vector<float> rank_;                  // share of the points nearer than each bin's start
    std::array<std::uint8_t, 4096> encode_{};  // linear light to gamma 2.2
};

// How a whole cloud is coloured: from the centre of its box, by the rank
// of each point's distance from it among its outer surface's.
struct CloudColouring {
    KtVector centre;
    ColourRamp ramp;
};
CloudColouring colouringOf(const PointCloud& cloud);

}  // namespace kxrun
