// One self-contained HTML page that shows a point cloud in a browser as lit
// spheres the user can turn, move and zoom, beside a panel listing the
// run's parameters. The page loads nothing: its script and the points are
// inside it, so it opens from disk.
//
// Positions are stored as 16-bit integers per axis over the cloud's
// bounding box, each coordinate within half a step (extent / 65535) of the
// original; colours as 8 bits per channel.
#pragma once

#include "base/point_block.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kxrun {

struct ViewerScene {
    const PointCloud& cloud;
    const std::vector<std::uint8_t>& rgb;  // 3 bytes per point, in the cloud's order
    std::string title;
    std::vector<std::pair<std::string, std::string>> parameters;  // name, value; shown as given
    // The points of the run, when the page holds a subset of them (0: the
    // page holds every point); the page says how many it shows of these.
    std::size_t total = 0;
};

// Throws std::invalid_argument when rgb does not hold 3 bytes per point or a
// coordinate or radius is not finite (nothing is written then), and
// std::runtime_error when the stream fails.
void writeViewerPage(std::ostream& out, const ViewerScene& scene);

}  // namespace kxrun
