#include "sphere_cells.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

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

// The cell of an index coordinate.
int64_t cellOf(double c)
{
    return floorDiv(int64_t(std::floor(c)), kCellDim);
}

// Calls visit(entry) for each of the task's centres whose sphere may reach
// index x in [lo, hi]. Every centre is checked, in or out of the range, so
// that a call fails or succeeds whatever its range.
template <class Visit>
void scanTask(const ScanTask& task, const Setting& s, double lo, double hi, Visit&& visit)
{
    // y and z are checked against the limit in scene units: most centres
    // of a slab's call lie outside it in x, and need no other division.
    const double limit = kMaxCentre * s.dx;
    for (std::size_t i = task.begin; i < task.end; ++i) {
        const KtVector& p = task.block->points[i];
        const double cx = double(p.x) / s.dx;
        if (!(std::fabs(cx) <= kMaxCentre) || !(std::fabs(double(p.y)) <= limit) ||
            !(std::fabs(double(p.z)) <= limit))
            throw std::range_error("a sphere's centre is not finite or too far out for the raster");
        if (cx < lo || cx > hi)
            continue;
        const float x = float(cx), y = float(double(p.y) / s.dx), z = float(double(p.z) / s.dx);
        const Entry e{packKey(cellOf(x), cellOf(y), cellOf(z)), x, y, z};
        visit(e);
    }
}

// Slices of (x, y) columns of cells the centres are first sorted into, so
// that each slice is then sorted on its own: the column's place in x-major
// order from (firstX, firstY), shifted right by `shift`, which keeps the
// slices in the order of the keys.
struct Slices {
    int64_t firstX = 0, firstY = 0, columnsY = 1;
    int shift = 0;
    std::size_t count = 1;

    std::size_t of(uint64_t key) const
    {
        const int64_t y = std::min(std::max(keyPart(key, 1) - firstY, int64_t(0)), columnsY - 1);
        const int64_t at =
            std::max(int64_t(0), ((keyPart(key, 0) - firstX) * columnsY + y) >> shift);
        return std::min(count - 1, std::size_t(at));
    }
};

struct Bounds {
    float x0, x1, y0, y1;
};

// The least and greatest x and y of the tasks' points.
Bounds boundsOf(const std::vector<ScanTask>& tasks)
{
    const float inf = std::numeric_limits<float>::infinity();
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, tasks.size()), Bounds{inf, -inf, inf, -inf},
        [&](const tbb::blocked_range<std::size_t>& r, Bounds m) {
            for (std::size_t t = r.begin(); t < r.end(); ++t)
                for (std::size_t i = tasks[t].begin; i < tasks[t].end; ++i) {
                    const KtVector& p = tasks[t].block->points[i];
                    m.x0 = p.x < m.x0 ? p.x : m.x0;
                    m.x1 = p.x > m.x1 ? p.x : m.x1;
                    m.y0 = p.y < m.y0 ? p.y : m.y0;
                    m.y1 = p.y > m.y1 ? p.y : m.y1;
                }
            return m;
        },
        [](const Bounds& a, const Bounds& b) {
            return Bounds{std::min(a.x0, b.x0), std::max(a.x1, b.x1), std::min(a.y0, b.y0),
                          std::max(a.y1, b.y1)};
        });
}

// Enough slices for the parallel sort, from the bounds of the group's
// centres within x in [lo, hi] (index units).
Slices slicesOf(const std::vector<ScanTask>& tasks, const Setting& s, double lo, double hi)
{
    constexpr int64_t kMaxSlices = 4096;
    const Bounds b = boundsOf(tasks);
    const double x0 = std::max(lo, double(b.x0) / s.dx), x1 = std::min(hi, double(b.x1) / s.dx);
    const double y0 = double(b.y0) / s.dx, y1 = double(b.y1) / s.dx;
    Slices slices;
    for (double c : {x0, x1, y0, y1})
        if (!(std::fabs(c) <= kMaxCentre))
            return slices;  // nothing in range, or a centre the scan refuses
    if (x0 > x1)
        return slices;
    slices.firstX = cellOf(x0);
    slices.firstY = cellOf(y0);
    slices.columnsY = cellOf(y1) - slices.firstY + 1;
    const int64_t last = (cellOf(x1) - slices.firstX) * slices.columnsY + slices.columnsY - 1;
    while ((last >> slices.shift) + 1 > kMaxSlices)
        ++slices.shift;
    slices.count = std::size_t(last >> slices.shift) + 1;
    return slices;
}

// The group's centres that may reach [lo, hi], ordered by slice and, within
// a slice, by task and point; returns where each slice starts (and the end).
std::vector<std::size_t> sliceCentres(RadiusGroup& group, const std::vector<ScanTask>& tasks,
                                      const Setting& s, double lo, double hi, const Slices& slices)
{
    const std::size_t n = slices.count;
    std::vector<std::size_t> at(tasks.size() * n, 0);
    tbb::parallel_for(std::size_t(0), tasks.size(), [&](std::size_t t) {
        scanTask(tasks[t], s, lo, hi, [&](const Entry& e) { ++at[t * n + slices.of(e.key)]; });
    });
    std::vector<std::size_t> starts(n + 1, 0);
    std::size_t total = 0;
    for (std::size_t b = 0; b < n; ++b) {
        starts[b] = total;
        for (std::size_t t = 0; t < tasks.size(); ++t) {
            const std::size_t count = at[t * n + b];
            at[t * n + b] = total;
            total += count;
        }
    }
    starts[n] = total;
    group.entries.resize(total);
    tbb::parallel_for(std::size_t(0), tasks.size(), [&](std::size_t t) {
        std::size_t* next = at.data() + t * n;
        scanTask(tasks[t], s, lo, hi,
                 [&](const Entry& e) { group.entries[next[slices.of(e.key)]++] = e; });
    });
    return starts;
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
    const double lo = double(s.x0) - double(group.reach);
    const double hi = double(s.x1) - 1.0 + double(group.reach);
    const Slices slices = slicesOf(tasks, s, lo, hi);
    const std::vector<std::size_t> starts = sliceCentres(group, tasks, s, lo, hi, slices);
    // Each slice sorted by cell, and its cells counted, then listed.
    std::vector<std::size_t> cells(slices.count + 1, 0);
    Entry* entries = group.entries.data();
    tbb::parallel_for(std::size_t(0), slices.count, [&](std::size_t b) {
        std::sort(entries + starts[b], entries + starts[b + 1],
                  [](const Entry& x, const Entry& y) { return x.key < y.key; });
        for (std::size_t i = starts[b]; i < starts[b + 1]; ++i)
            cells[b + 1] += i == starts[b] || entries[i].key != entries[i - 1].key ? 1 : 0;
    });
    for (std::size_t b = 0; b < slices.count; ++b)
        cells[b + 1] += cells[b];
    group.cellKeys.resize(cells.back());
    group.cellStarts.resize(cells.back() + 1);
    tbb::parallel_for(std::size_t(0), slices.count, [&](std::size_t b) {
        std::size_t c = cells[b];
        for (std::size_t i = starts[b]; i < starts[b + 1]; ++i)
            if (i == starts[b] || entries[i].key != entries[i - 1].key) {
                group.cellKeys[c] = entries[i].key;
                group.cellStarts[c++] = i;
            }
    });
    group.cellStarts.back() = group.entries.size();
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
