// A run of points that share one sphere radius: one output node's array as
// the host holds it. The exporters and the preview read the cloud as a list
// of these, in the order the output nodes came back, without copying.
#pragma once

#include "kx.h"

#include <cstddef>
#include <vector>

namespace kxrun {

struct PointBlock {
    const KtVector* points = nullptr;
    std::size_t count = 0;
    float radius = 0.0f;
    // Outward unit normals, one per point, where the run built a surface;
    // null otherwise.
    const KtVector* normals = nullptr;
};

using PointCloud = std::vector<PointBlock>;

inline std::size_t pointCount(const PointCloud& cloud)
{
    std::size_t n = 0;
    for (const PointBlock& b : cloud)
        n += b.count;
    return n;
}

}  // namespace kxrun
