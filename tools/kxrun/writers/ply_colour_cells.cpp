#include "writers/ply_colour_cells.hpp"

#include <cmath>

namespace kxrun {
namespace {

bool sameColour(const Rgb8& a, const Rgb8& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// The ramp has four stops: tints 0, 1/3, 2/3 and 1. The stretch a tint
// lies on, or -1 too close to a stop to tell for sure.
int stretchOf(float tint)
{
    const float s = tint * 3.0f;
    const float nearest = std::round(s);
    if (std::fabs(s - nearest) < 1e-3f)
        return -1;
    return static_cast<int>(s);
}

}  // namespace

ColourCells::ColourCells(const ColourRamp& ramp, float reach) : ramp_(ramp)
{
    if (!(reach > 0.0f) || !std::isfinite(reach))
        return;  // every distance is computed
    cells_.resize(kCells);
    scale_ = static_cast<float>(kCells) / reach;
    const float width = reach / static_cast<float>(kCells);
    for (std::size_t k = 0; k < kCells; ++k) {
        Cell& c = cells_[k];
        c.lo = width * static_cast<float>(k);
        c.hi = width * static_cast<float>(k + 1);
        const float lo_tint = ramp.tint(c.lo);
        const float hi_tint = ramp.tint(c.hi);
        c.colour = ramp.colour(lo_tint);
        // The tint only grows with the distance: equal at both ends, it is
        // the same all through the cell.
        const int stretch = stretchOf(lo_tint);
        c.uniform = sameColour(c.colour, ramp.colour(hi_tint)) &&
                    (lo_tint == hi_tint || (stretch >= 0 && stretch == stretchOf(hi_tint)));
    }
}

double ColourCells::uniformShare() const
{
    if (cells_.empty())
        return 0.0;
    std::size_t n = 0;
    for (const Cell& c : cells_)
        n += c.uniform ? 1 : 0;
    return static_cast<double>(n) / static_cast<double>(cells_.size());
}

}  // namespace kxrun
