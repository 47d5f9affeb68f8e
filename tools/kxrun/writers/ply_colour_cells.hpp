// The ramp's colours by distance, looked up instead of computed: painting
// a gigabyte of records once the last chunk is in, the ramp's arithmetic
// per point would cost more than going through the records.
//
// The distances [0, reach] fall into cells of equal width. Along one of the
// ramp's stretches between stops every channel only grows or only shrinks
// with the distance (each step of the computation does, rounding included),
// so a cell whose two ends have one colour, and lie on one stretch, has
// that colour throughout; the few cells in which the colour changes are
// computed point by point. The colours are exactly the ramp's.
#pragma once

#include "base/colour.hpp"

#include <cstddef>
#include <vector>

namespace kxrun {

class ColourCells {
    struct Cell {
        float lo = 0.0f;  // the cell holds the distances [lo, hi]
        float hi = 0.0f;
        Rgb8 colour{0, 0, 0};
        bool uniform = false;
    };

public:
    // Enough that the changes of colour (a few hundred along the ramp) fall
    // in few of them, few enough that they stay in the core's cache.
    static constexpr std::size_t kCells = 16384;

    ColourCells(const ColourRamp& ramp, float reach);

    // What colour() reads, as a value: a loop that stores colours through
    // byte pointers keeps it in registers, where the members of the cells
    // themselves would be read again after every byte stored.
    class Lookup {
    public:
        // ramp.colour(ramp.tint(distance)) for any distance.
        Rgb8 colour(float distance) const
        {
            const float at = distance * scale_;
            if (at >= 0.0f && at < count_) {
                const Cell& c = cells_[static_cast<std::size_t>(at)];
                if (c.uniform && c.lo <= distance && distance <= c.hi)
                    return c.colour;
            }
            return ramp_->colour(ramp_->tint(distance));
        }

    private:
        friend class ColourCells;
        const Cell* cells_ = nullptr;
        float scale_ = 0.0f;  // cells per unit of distance
        float count_ = 0.0f;  // of cells
        const ColourRamp* ramp_ = nullptr;
    };

    Lookup lookup() const
    {
        Lookup l;
        l.cells_ = cells_.data();
        l.scale_ = scale_;
        l.count_ = static_cast<float>(cells_.size());
        l.ramp_ = &ramp_;
        return l;
    }

    // ramp.colour(ramp.tint(distance)) for any distance.
    Rgb8 colour(float distance) const { return lookup().colour(distance); }

    // The share of cells with one colour throughout (for the tests).
    double uniformShare() const;

private:
    const ColourRamp& ramp_;
    float scale_ = 0.0f;  // cells per unit of distance
    std::vector<Cell> cells_;
};

}  // namespace kxrun
