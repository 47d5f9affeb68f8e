#include "sphere_cells.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kxrun::surface::raster {

namespace {

// Added to a sphere's reach, in voxels and as a fraction of the reach: far
// more than the float rounding of a distance, which is relative to it.
constexpr double kReachMargin = 1.0 / 16.0;
constexpr double kReachScale = 1.0 + 1.0 / 65536.0;
// Points scanned by one task of the selection.
constexpr std::size_t kScanGrain = 1 << 16;

bool hasVolume(const PointBlock& block)
{
    return block.count > 0 && block.radius > 0.0f && std::isfinite(block.radius);
}

// A run of one block's points, the unit of the parallel scan.
struct ScanTask {
    const PointBlock* block;
    std::size_t begin, end;
};

std::vector<ScanTask> scanTasks(const RadiusGroup& group)
{
    std::vector<ScanTask> tasks;
    for (const PointBlock* b : group.blocks)
        for (std::size_t at = 0; at < b->count; at += kScanGrain)
            tasks.push_back({b, at, std::min(b->count, at + kScanGrain)});
    return tasks;
}

// Scans the group's points: the number of each task's centres whose sphere
// may reach the range, or with `out`, those centres written from out[i] on
// for task i. Every centre is checked, in or out of the range, so that a call
// fails or succeeds whatever its range.
void scanCentres(const RadiusGroup& group, const std::vector<ScanTask>& tasks, const Setting& s,
                 std::vector<std::size_t>& counts, Entry* out)
{
    const double lo = double(s.x0) - double(group.reach);
    const double hi = double(s.x1) - 1.0 + double(group.reach);
    tbb::parallel_for(std::size_t(0), tasks.size(), [&](std::size_t t) {
        const ScanTask& task = tasks[t];
        Entry* next = out != nullptr ? out + counts[t] : nullptr;
        std::size_t n = 0;
        for (std::size_t i = task.begin; i < task.end; ++i) {
            const KtVector& p = task.block->points[i];
            const double c[3] = {double(p.x) / s.dx, double(p.y) / s.dx, double(p.z) / s.dx};
            for (double v : c)
                if (!(std::fabs(v) <= kMaxCentre))
                    throw std::range_error(
                        "a sphere's centre is not finite or too far out for the raster");
            if (c[0] < lo || c[0] > hi)
                continue;
            ++n;
            if (next == nullptr)
                continue;
            const Entry e{0, float(c[0]), float(c[1]), float(c[2])};
            *next = e;
            next->key = packKey(floorDiv(int64_t(std::floor(e.x)), kCellDim),
                                floorDiv(int64_t(std::floor(e.y)), kCellDim),
                                floorDiv(int64_t(std::floor(e.z)), kCellDim));
            ++next;
        }
        if (out == nullptr)
            counts[t] = n;
    });
}

// The leaves the group's centres fall in, sorted and unique.
std::vector<uint64_t> occupiedLeaves(const RadiusGroup& group)
{
    std::vector<uint64_t> leaves(group.cellKeys.size());
    tbb::parallel_for(std::size_t(0), leaves.size(), [&](std::size_t i) {
        const uint64_t cell = group.cellKeys[i];
        leaves[i] = packKey(floorDiv(keyPart(cell, 0), kLeafDim / kCellDim),
                            floorDiv(keyPart(cell, 1), kLeafDim / kCellDim),
                            floorDiv(keyPart(cell, 2), kLeafDim / kCellDim));
    });
    tbb::parallel_sort(leaves.begin(), leaves.end());
    leaves.erase(std::unique(leaves.begin(), leaves.end()), leaves.end());
    return leaves;
}

}  // namespace

void checkSetting(const Setting& s)
{
    if (!(s.dx > 0.0) || !std::isfinite(s.dx) || !(s.band > 0.0f) || !std::isfinite(s.band))
        throw std::invalid_argument("the voxel size and the band must be positive and finite");
    if (s.x1 < s.x0 || s.x0 % kLeafDim != 0 || s.x1 % kLeafDim != 0)
        throw std::invalid_argument("the range of leaves must run forward between multiples of 8");
}

// One group per distinct radius, smallest first, so that the result does not
// depend on the order of the blocks.
std::vector<RadiusGroup> groupByRadius(const PointCloud& cloud, const Setting& s)
{
    std::vector<float> radii;
    for (const PointBlock& b : cloud)
        if (hasVolume(b))
            radii.push_back(b.radius);
    std::sort(radii.begin(), radii.end());
    radii.erase(std::unique(radii.begin(), radii.end()), radii.end());
    std::vector<RadiusGroup> groups(radii.size());
    for (std::size_t g = 0; g < radii.size(); ++g) {
        RadiusGroup& group = groups[g];
        group.radius = radii[g];
        const double reach =
            (double(group.radius) / s.dx + double(s.band)) * kReachScale + kReachMargin;
        if (!(reach <= kMaxReach))
            throw std::range_error("a sphere reaches too many voxels for the raster");
        group.reach = float(reach);
        group.neighbours = int(std::ceil(reach / kLeafDim));
        for (const PointBlock& b : cloud)
            if (hasVolume(b) && b.radius == group.radius)
                group.blocks.push_back(&b);
    }
    return groups;
}

// The group's centres that may reach the range, sorted by their cell, and
// the start of each cell's run. Centres of one cell may come in any order:
// the raster takes a least value over them, which no order changes.
void binCentres(RadiusGroup& group, const Setting& s)
{
    const std::vector<ScanTask> tasks = scanTasks(group);
    std::vector<std::size_t> counts(tasks.size());
    scanCentres(group, tasks, s, counts, nullptr);
    std::size_t total = 0;
    for (std::size_t& c : counts) {
        const std::size_t n = c;
        c = total;
        total += n;
    }
    group.entries.resize(total);
    scanCentres(group, tasks, s, counts, group.entries.data());
    tbb::parallel_sort(group.entries.begin(), group.entries.end(),
                       [](const Entry& a, const Entry& b) { return a.key < b.key; });
    for (std::size_t i = 0; i < total; ++i)
        if (i == 0 || group.entries[i].key != group.entries[i - 1].key) {
            group.cellKeys.push_back(group.entries[i].key);
            group.cellStarts.push_back(i);
        }
    group.cellStarts.push_back(total);
}

// Every leaf of the range some group's sphere may reach: the leaves around
// each occupied one, sorted and unique.
std::vector<uint64_t> candidateLeaves(const std::vector<RadiusGroup>& groups, const Setting& s)
{
    const int64_t lxlo = s.x0 / kLeafDim, lxhi = s.x1 / kLeafDim;
    std::vector<uint64_t> keys;
    for (const RadiusGroup& group : groups) {
        const std::vector<uint64_t> occupied = occupiedLeaves(group);
        const int k = group.neighbours;
        const std::size_t per =
            std::size_t(2 * k + 1) * std::size_t(2 * k + 1) * std::size_t(2 * k + 1);
        const std::size_t at = keys.size();
        keys.resize(at + occupied.size() * per, std::numeric_limits<uint64_t>::max());
        tbb::parallel_for(std::size_t(0), occupied.size(), [&](std::size_t b) {
            const int64_t x = keyPart(occupied[b], 0), y = keyPart(occupied[b], 1),
                          z = keyPart(occupied[b], 2);
            uint64_t* out = keys.data() + at + b * per;
            for (int64_t i = std::max(x - k, lxlo); i <= x + k && i < lxhi; ++i)
                for (int64_t j = y - k; j <= y + k; ++j)
                    for (int64_t l = z - k; l <= z + k; ++l)
                        *out++ = packKey(i, j, l);
        });
    }
    tbb::parallel_sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (!keys.empty() && keys.back() == std::numeric_limits<uint64_t>::max())
        keys.pop_back();
    return keys;
}
}  // namespace kxrun::surface::raster
