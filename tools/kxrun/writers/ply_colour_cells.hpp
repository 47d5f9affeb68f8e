// The ramp's colours by distance, looked up instead of computed: painting
// a gigabyte of records once the last chunk is in, the ramp's arithmetic
// per point would cost more than going through the records.
//
// A point is looked up by the sum of squares of its offset from the
// centre, the sum distanceFrom() takes the root of, so that painting takes
// no root: the sums [0, reach^2] fall into bins of equal width. The root
// never shrinks as the sum grows, nor the tint as the distance does, and
// along one of the ramp's stretches between stops every channel only
// grows or only shrinks with the tint (each step of the computation does,
// rounding included). So a bin, widened by a bin on either side (more than
// a sum can stray by rounding on its way to its bin), whose two ends have
// one colour and lie on one stretch has that colour throughout; the few
// bins in which the colour changes are computed point by point. The
// colours are exactly the ramp's.
#pragma once

#include "base/colour.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

namespace kxrun {

class ColourCells {
    struct Bin {
        Rgb8 colour{0, 0, 0};
        bool uniform = false;
    };

public:
    // Enough that the changes of colour (a few hundred along the ramp) and
    // the spread of distances near the centre fall in few of them, few
    // enough that they stay in the core's cache.
    static constexpr std::size_t kBins = 65536;

    ColourCells(const ColourRamp& ramp, float reach);

    // What colour() reads, as a value: a loop that stores colours through
    // byte pointers keeps it in registers, where the members of the cells
    // themselves would be read again after every byte stored.
    class Lookup {
    public:
        // ramp.colour(ramp.tint(std::sqrt(sum))) for any sum.
        Rgb8 colour(float sum) const
        {
            const float at = sum * scale_;
            if (at >= 0.0f && at < count_) {
                const Bin& b = bins_[static_cast<std::size_t>(at)];
                if (b.uniform)
                    return b.colour;
            }
            return ramp_->colour(ramp_->tint(std::sqrt(sum)));
        }

    private:
        friend class ColourCells;
        const Bin* bins_ = nullptr;
        float scale_ = 0.0f;  // bins per unit of the sum
        float count_ = 0.0f;  // of bins
        const ColourRamp* ramp_ = nullptr;
    };

    Lookup lookup() const
    {
        Lookup l;
        l.bins_ = bins_.data();
        l.scale_ = scale_;
        l.count_ = static_cast<float>(bins_.size());
        l.ramp_ = &ramp_;
        return l;
    }

    // ramp.colour(ramp.tint(std::sqrt(sum))) for any sum of squares.
    Rgb8 colour(float sum) const { return lookup().colour(sum); }

    // The share of bins with one colour throughout (for the tests).
    double uniformShare() const;

private:
    const ColourRamp& ramp_;
    float scale_ = 0.0f;  // bins per unit of the sum
    std::vector<Bin> bins_;
};

}  // namespace kxrun
