// The depth pass: the nearest sphere surface under each pixel centre, and
// which sphere it belongs to.
#pragma once

#include "bands.hpp"
#include "base/worker_pool.hpp"

#include <cstdint>
#include <limits>
#include <memory>

namespace kxrun::preview_before {

// The owner of a pixel that shows no sphere.
inline constexpr std::uint32_t kNoSphere = std::numeric_limits<std::uint32_t>::max();

struct DepthBuffer {
    int width = 0, height = 0;
    std::unique_ptr<float[]> depth;          // +infinity where no sphere is seen
    std::unique_ptr<std::uint32_t[]> owner;  // position in BandedSpheres::spheres, or kNoSphere
};

DepthBuffer drawDepth(const BandedSpheres& spheres, const BandLayout& layout,
                      const Framing& framing, WorkerPool& pool);

}  // namespace kxrun::preview_before
