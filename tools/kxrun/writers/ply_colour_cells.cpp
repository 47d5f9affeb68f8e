#include "writers/ply_colour_cells.hpp"

#include <algorithm>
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
    const float top = reach * reach;
    if (!(reach > 0.0f) || !std::isfinite(top) || !(top > 0.0f))
        return;  // every colour is computed
    bins_.resize(kBins);
    scale_ = static_cast<float>(kBins) / top;
    // The tint and the colour at every edge between bins, the first and
    // the last edge a bin beyond the ends.
    std::vector<float> tint(kBins + 3);
    std::vector<Rgb8> colour(kBins + 3);
    for (std::size_t e = 0; e < tint.size(); ++e) {
        const float sum =
            e == 0 ? 0.0f : static_cast<float>(e - 1) / scale_;  // edge e - 1, clamped at 0
        tint[e] = ramp.tint(std::sqrt(sum));
        colour[e] = ramp.colour(tint[e]);
    }
    for (std::size_t k = 0; k < kBins; ++k) {
        // Bin k widened to edges k - 1 and k + 2 (entries k and k + 3).
        const std::size_t lo = k, hi = k + 3;
        bins_[k].colour = colour[lo];
        bins_[k].uniform = sameColour(colour[lo], colour[hi]) &&
                           ColourRamp::stretch(tint[lo]) == ColourRamp::stretch(tint[hi]);
    }
}

double ColourCells::uniformShare() const
{
    if (bins_.empty())
        return 0.0;
    const std::size_t n = static_cast<std::size_t>(
        std::count_if(bins_.begin(), bins_.end(), [](const Bin& b) { return b.uniform; }));
    return static_cast<double>(n) / static_cast<double>(bins_.size());
}

}  // namespace kxrun
