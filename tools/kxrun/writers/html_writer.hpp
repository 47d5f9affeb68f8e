// The viewer page as an output of the run (-o FILE.html, --html FILE.html):
// the points with the colours the preview and the PLY give them, and every
// recorded parameter. It needs the whole cloud for the colours, so it
// keeps the chunks it is given and writes the page when the last is in.
#pragma once

#include "base/colour.hpp"
#include "writers/writer.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxrun {

// The colour of every point of `cloud`, 3 bytes each in the cloud's order:
// the ramp by the rank of the distance from the middle of the cloud's box.
std::vector<std::uint8_t> pointColours(const PointCloud& cloud);

// At most `budget` points of a cloud, spread evenly through it: of every
// run of points, the share budget / total, whatever the blocks (point i of
// the cloud's order is kept when the running sum of budget over i passes a
// multiple of the total). The same cloud gives the same subset, whatever
// the job count that made it.
struct PointSubset {
    std::vector<std::vector<KtVector>> points;  // one per block of the subset
    PointCloud cloud;                           // over `points`
    std::vector<std::uint8_t> rgb;              // 3 bytes per point kept
};
PointSubset evenSubset(const PointCloud& cloud, const std::vector<std::uint8_t>& rgb,
                       std::size_t budget);

// The (name, value) of every parameter of the record, in its order, as its
// lines show them.
std::vector<std::pair<std::string, std::string>> recordedParameters(const RunRecord& record);

WriterPtr makeHtmlWriter(const std::string& path, const OutputSettings& settings);

}  // namespace kxrun
