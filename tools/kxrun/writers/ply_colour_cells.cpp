#include "writers/ply_colour_cells.hpp"

#include <cmath>

namespace kxrun {
namespace {

bool sameColour(const Rgb8& a, const Rgb8& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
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
        // The tint only grows with the distance, and the stretch with the
        // tint: equal at both ends, each is the same all through the cell.
        c.uniform = sameColour(c.colour, ramp.colour(hi_tint)) &&
                    ColourRamp::stretch(lo_tint) == ColourRamp::stretch(hi_tint);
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
