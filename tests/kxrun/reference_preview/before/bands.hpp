// Bands of rows, drawn independently of each other on any number of
// threads; each band gets its own copy of every sphere that touches it.
#pragma once

#include "base/worker_pool.hpp"
#include "flat_cloud.hpp"
#include "framing.hpp"

#include <cstddef>
#include <memory>
#include <vector>

namespace kxrun::preview_before {

struct BandLayout {
    int height = 0;
    int rows_per_band = 1;
    std::size_t bands = 0;
    int firstRow(std::size_t band) const { return static_cast<int>(band) * rows_per_band; }
    int endRow(std::size_t band) const { return std::min(height, firstRow(band) + rows_per_band); }
};

// About four bands per thread, so that uneven bands even out.
BandLayout bandLayout(int height, int threads);

// Every band's spheres, band after band; within a band in the cloud's
// index order.
struct BandedSpheres {
    std::unique_ptr<ScreenSphere[]> spheres;
    std::vector<std::size_t> start;  // band b holds [start[b], start[b + 1])
    const ScreenSphere* begin(std::size_t band) const { return spheres.get() + start[band]; }
    const ScreenSphere* end(std::size_t band) const { return spheres.get() + start[band + 1]; }
};

// Throws std::length_error when the copies would number four billion or
// more (sphere positions are kept as 32-bit numbers).
BandedSpheres binSpheres(const FlatCloud& cloud, std::size_t n, const Framing& framing,
                         const BandLayout& layout, WorkerPool& pool);

}  // namespace kxrun::preview_before
