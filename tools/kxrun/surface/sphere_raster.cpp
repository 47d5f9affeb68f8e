#include "sphere_raster.hpp"

#include "sphere_cells.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kxrun::surface {

namespace {

using namespace raster;

using Leaf = openvdb::FloatTree::LeafNodeType;

// One row of a leaf: row[l] = min(row[l], exy + ez2[l]) for its 8 voxels.
// Vector or scalar, each lane rounds the same: one addition and a compare.
#if defined(__GNUC__)
typedef float RowVector __attribute__((vector_size(kLeafDim * sizeof(float))));

inline void lowerRow(float* row, float exy, const float* ez2)
{
    RowVector r, e;
    std::memcpy(&r, row, sizeof r);
    std::memcpy(&e, ez2, sizeof e);
    const RowVector t = exy + e;
    r = t < r ? t : r;
    std::memcpy(row, &r, sizeof r);
}
#else
inline void lowerRow(float* row, float exy, const float* ez2)
{
    for (int l = 0; l < kLeafDim; ++l) {
        const float t = exy + ez2[l];
        row[l] = t < row[l] ? t : row[l];
    }
}
#endif

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define KXRUN_RASTER_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KXRUN_RASTER_CLONES
#endif

// The leaf's squared distances (index units, x-major as the leaf stores its
// voxels) and a bound none of them exceeds. The bound lets a centre skip
// rows, and a whole leaf, it cannot come nearer to: a skipped centre would
// have lowered nothing, so it changes no value, only the time taken.
struct LeafDistances {
    alignas(32) float d2[kLeafVoxels];
    float leafMax;

    void reset()
    {
        std::fill(std::begin(d2), std::end(d2), std::numeric_limits<float>::infinity());
        leafMax = std::numeric_limits<float>::infinity();
    }
};

// The largest of the leaf's distances.
KXRUN_RASTER_CLONES
float largestDistance(const float* d2)
{
    float m[kLeafDim] = {};
    for (int r = 0; r < kLeafVoxels; r += kLeafDim)
        for (int l = 0; l < kLeafDim; ++l)
            m[l] = d2[r + l] > m[l] ? d2[r + l] : m[l];
    for (int l = 1; l < kLeafDim; ++l)
        m[0] = m[l] > m[0] ? m[l] : m[0];
    return m[0];
}

// How far `c` lies outside the voxels [o, o + 7] of one axis, or zero. Never
// more than |float(i) - c| for any of them, rounded the same way.
inline float gapTo(float c, int o)
{
    if (c < float(o))
        return float(o) - c;
    if (c > float(o + kLeafDim - 1))
        return c - float(o + kLeafDim - 1);
    return 0.0f;
}

// Lowers the leaf's distances to each centre's over the rows the centre may
// come within `reach` of, and nearer than the leaf's bound. The eight
// voxels of a row go at once.
KXRUN_RASTER_CLONES
void rasterCentres(const Entry* begin, const Entry* end, const openvdb::Coord& origin, float reach,
                   LeafDistances& leaf)
{
    const float reach2 = reach * reach;
    const int ox = origin.x(), oy = origin.y(), oz = origin.z();
    // Rows farther than this in x or y can lower no voxel: their distance is
    // above reach2 or every voxel's in the leaf. A little wider than the
    // square root, so that rounding never leaves out a row that could.
    const float limit = std::min(reach2, leaf.leafMax);
    const float span = std::sqrt(limit) * 1.0001f + 0.001f;
    for (const Entry* e = begin; e != end; ++e) {
        // Copied out, so that the compiler need not fear the rows below
        // overwrite the centre.
        const float cx = e->x, cy = e->y, cz = e->z;
        const float gx = gapTo(cx, ox), gy = gapTo(cy, oy), gz = gapTo(cz, oz);
        const float gap2 = (gx * gx + gy * gy) + gz * gz;
        if (gap2 > reach2 || gap2 >= leaf.leafMax)
            continue;
        // floor and ceil where ceil and floor would be tight: one row more
        // on each side covers the rounding of cx - span far from the origin.
        const int xlo = std::max(0, int(std::floor(cx - span)) - ox);
        const int xhi = std::min(kLeafDim - 1, int(std::ceil(cx + span)) - ox);
        const int ylo = std::max(0, int(std::floor(cy - span)) - oy);
        const int yhi = std::min(kLeafDim - 1, int(std::ceil(cy + span)) - oy);
        float ez2[kLeafDim], ey2[kLeafDim];
        for (int l = 0; l < kLeafDim; ++l) {
            const float ez = float(oz + l) - cz;
            const float ey = float(oy + l) - cy;
            ez2[l] = ez * ez;
            ey2[l] = ey * ey;
        }
        for (int ix = xlo; ix <= xhi; ++ix) {
            const float ex = float(ox + ix) - cx;
            const float ex2 = ex * ex;
            // Every row of the rectangle, without a test: a row the sphere
            // cannot lower keeps its values, and one beyond its reach
            // takes only distances that leave its voxels outside the band
            // unless a nearer sphere sets them.
            for (int iy = ylo; iy <= yhi; ++iy)
                lowerRow(leaf.d2 + (ix * kLeafDim + iy) * kLeafDim, ex2 + ey2[iy], ez2);
        }
    }
}

// The least distance along one axis between the voxels [o, o + 7] of a leaf
// and the centres of cell b, which lie in [4b, 4b + 4): a whole number of
// voxels, which a float holds exactly, and never more than any
// |float(i) - c| of them.
float cellGap(int64_t b, int64_t o)
{
    const int64_t gap =
        std::max({int64_t(0), o - (kCellDim * b + kCellDim), kCellDim * b - (o + kLeafDim - 1)});
    return float(gap);
}

// The cells that may reach a leaf with origin `o` along one axis.
std::pair<int64_t, int64_t> cellsAround(int64_t o, float reach)
{
    return {floorDiv(int64_t(std::floor(double(o) - double(reach))), kCellDim),
            floorDiv(int64_t(std::floor(double(o + kLeafDim - 1) + double(reach))), kCellDim)};
}

// One (x, y) column of a group's cells next to a column of leaves, walked
// upward in z as the leaves are: [lo, hi) are the cells in reach of the
// current leaf, `end` the column's last.
struct CellColumn {
    float gapXY2;  // (gx*gx + gy*gy) for every voxel of the leaves, at least
    std::size_t lo, hi, end;
};

// A group's cell columns around one column of leaves, nearest first: the
// first `overlap` lie within the leaves in x and y, where the nearest
// centres are.
struct GroupColumns {
    const RadiusGroup* group;
    std::vector<CellColumn> columns;
    std::size_t overlap = 0;
    // columns[overlap, touching) have no gap to the leaves in x and y.
    std::size_t touching = 0;
};

GroupColumns openColumns(const RadiusGroup& group, int64_t ox, int64_t oy)
{
    GroupColumns open{&group, {}, 0};
    const float reach2 = group.reach * group.reach;
    const auto xs = cellsAround(ox, group.reach), ys = cellsAround(oy, group.reach);
    std::vector<CellColumn> outer;
    for (int64_t bx = xs.first; bx <= xs.second; ++bx)
        for (int64_t by = ys.first; by <= ys.second; ++by) {
            const float gx = cellGap(bx, ox), gy = cellGap(by, oy);
            const float gap2 = gx * gx + gy * gy;
            if (gap2 > reach2)
                continue;
            const auto& keys = group.cellKeys;
            const auto lo =
                std::lower_bound(keys.begin(), keys.end(), packKey(bx, by, -kKeyOffset));
            const auto end = std::upper_bound(lo, keys.end(), packKey(bx, by, kKeyOffset - 1));
            if (lo == end)
                continue;
            const auto at = std::size_t(lo - keys.begin());
            const CellColumn column{gap2, at, at, std::size_t(end - keys.begin())};
            const bool inside = bx * kCellDim >= ox && bx * kCellDim < ox + kLeafDim &&
                                by * kCellDim >= oy && by * kCellDim < oy + kLeafDim;
            (inside ? open.columns : outer).push_back(column);
        }
    open.overlap = open.columns.size();
    std::stable_partition(outer.begin(), outer.end(),
                          [](const CellColumn& c) { return c.gapXY2 == 0.0f; });
    open.touching = open.overlap +
                    std::size_t(std::count_if(outer.begin(), outer.end(), [](const CellColumn& c) {
                        return c.gapXY2 == 0.0f;
                    }));
    open.columns.insert(open.columns.end(), outer.begin(), outer.end());
    return open;
}

// Moves the column's window [lo, hi) to the cells in reach of the leaf at
// `origin`, the one above the last.
void advanceColumn(const RadiusGroup& group, CellColumn& column, const openvdb::Coord& origin)
{
    const auto zs = cellsAround(origin.z(), group.reach);
    while (column.lo < column.end && keyPart(group.cellKeys[column.lo], 2) < zs.first)
        ++column.lo;
    column.hi = std::max(column.hi, column.lo);
    while (column.hi < column.end && keyPart(group.cellKeys[column.hi], 2) <= zs.second)
        ++column.hi;
}

// Lowers the leaf's distances to the centres of the column's cells
// [first, last), but those too far to lower any voxel. True when some
// centres were rastered.
bool rasterCells(const RadiusGroup& group, const CellColumn& column, std::size_t first,
                 std::size_t last, const openvdb::Coord& origin, LeafDistances& leaf)
{
    const float reach2 = group.reach * group.reach;
    if (column.gapXY2 > reach2 || column.gapXY2 >= leaf.leafMax)
        return false;
    const auto near = [&](std::size_t i) {
        const float gz = cellGap(keyPart(group.cellKeys[i], 2), origin.z());
        const float gap2 = column.gapXY2 + gz * gz;
        return gap2 <= reach2 && gap2 < leaf.leafMax;
    };
    while (first < last && !near(first))
        ++first;
    while (last > first && !near(last - 1))
        --last;
    if (first == last)
        return false;
    const Entry* entries = group.entries.data();
    rasterCentres(entries + group.cellStarts[first], entries + group.cellStarts[last], origin,
                  group.reach, leaf);
    return true;
}

// The first of the window's cells at or above cell z `bz`.
std::size_t cellAtOrAbove(const RadiusGroup& group, const CellColumn& column, int64_t bz)
{
    std::size_t i = column.lo;
    while (i < column.hi && keyPart(group.cellKeys[i], 2) < bz)
        ++i;
    return i;
}

// The least squared distance from each voxel of the leaf at `origin` to the
// group's centres (infinity where none is in reach). The centres within the
// leaf go first, then the rest of the columns over it, then the columns
// beside it: the nearest centres first leave bounds that let most others
// be passed over.
void groupDistances(GroupColumns& open, const openvdb::Coord& origin, LeafDistances& leaf)
{
    leaf.reset();
    const RadiusGroup& group = *open.group;
    const int64_t ownZ = floorDiv(origin.z(), kCellDim);
    for (std::size_t c = 0; c < open.overlap; ++c) {
        CellColumn& column = open.columns[c];
        advanceColumn(group, column, origin);
        rasterCells(group, column, cellAtOrAbove(group, column, ownZ),
                    cellAtOrAbove(group, column, ownZ + kLeafDim / kCellDim), origin, leaf);
    }
    leaf.leafMax = largestDistance(leaf.d2);
    bool rastered = false;
    for (std::size_t c = 0; c < open.columns.size(); ++c) {
        CellColumn& column = open.columns[c];
        if (c < open.overlap) {
            const std::size_t own = cellAtOrAbove(group, column, ownZ);
            const std::size_t above = cellAtOrAbove(group, column, ownZ + kLeafDim / kCellDim);
            rastered = rasterCells(group, column, column.lo, own, origin, leaf) || rastered;
            rastered = rasterCells(group, column, above, column.hi, origin, leaf) || rastered;
        } else {
            advanceColumn(group, column, origin);
            rastered = rasterCells(group, column, column.lo, column.hi, origin, leaf) || rastered;
        }
        // Bounds again after the columns over the leaf and after those that
        // touch its sides; farther ones rarely come near enough to gain.
        if ((c + 1 == open.overlap || c + 1 == open.touching) && rastered) {
            leaf.leafMax = largestDistance(leaf.d2);
            rastered = false;
        }
    }
}

// value = min(value, sqrt(d2) * dx - radius) over a leaf's voxels.
KXRUN_RASTER_CLONES
void lowerValues(const float* d2, float dx, float radius, float* value)
{
    for (int v = 0; v < kLeafVoxels; ++v) {
        const float d = std::sqrt(d2[v]) * dx - radius;
        value[v] = d < value[v] ? d : value[v];
    }
}

// The leaf at `origin` from its voxels' values, or null when none of them
// is within the band.
std::unique_ptr<Leaf> makeLeaf(const openvdb::Coord& origin, const float* value, float background)
{
    std::unique_ptr<Leaf> leaf;
    for (int i = 0; i < kLeafVoxels; ++i) {
        if (!(value[i] < background))
            continue;
        if (!leaf)
            leaf = std::make_unique<Leaf>(origin, background, false);
        leaf->setValueOn(openvdb::Index(i), value[i]);
    }
    return leaf;
}

// The leaves candidates[begin, end), one column of leaves in z order.
void rasterLeafColumn(const std::vector<RadiusGroup>& groups,
                      const std::vector<uint64_t>& candidates, std::size_t begin, std::size_t end,
                      const Setting& s, std::vector<std::unique_ptr<Leaf>>& leaves)
{
    const openvdb::Coord first = leafOrigin(candidates[begin]);
    std::vector<GroupColumns> open;
    for (const RadiusGroup& group : groups)
        open.push_back(openColumns(group, first.x(), first.y()));
    const float dxf = float(s.dx);
    LeafDistances distances;
    alignas(32) float value[kLeafVoxels];
    for (std::size_t i = begin; i < end; ++i) {
        const openvdb::Coord origin = leafOrigin(candidates[i]);
        std::fill(value, value + kLeafVoxels, std::numeric_limits<float>::infinity());
        for (GroupColumns& g : open) {
            groupDistances(g, origin, distances);
            lowerValues(distances.d2, dxf, g.group->radius, value);
        }
        leaves[i] = makeLeaf(origin, value, s.band * dxf);
    }
}

// Where each column of leaves (same x and y) starts among the sorted
// candidates, and the end.
std::vector<std::size_t> leafColumns(const std::vector<uint64_t>& candidates)
{
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (i == 0 || (candidates[i] >> kKeyBits) != (candidates[i - 1] >> kKeyBits))
            starts.push_back(i);
    starts.push_back(candidates.size());
    return starts;
}

}  // namespace

openvdb::FloatTree::Ptr rasteriseSpheres(const PointCloud& cloud, double dx, float band, int x0,
                                         int x1)
{
    const Setting s{dx, band, x0, x1};
    checkSetting(s);
    auto tree = std::make_shared<openvdb::FloatTree>(band * float(dx));
    std::vector<RadiusGroup> groups = groupByRadius(cloud, s);
    for (RadiusGroup& group : groups)
        binCentres(group, s);
    const std::vector<uint64_t> candidates = candidateLeaves(groups, s);
    const std::vector<std::size_t> columns = leafColumns(candidates);
    std::vector<std::unique_ptr<Leaf>> leaves(candidates.size());
    tbb::parallel_for(std::size_t(0), columns.size() - 1, [&](std::size_t c) {
        rasterLeafColumn(groups, candidates, columns[c], columns[c + 1], s, leaves);
    });
    for (std::unique_ptr<Leaf>& leaf : leaves)
        if (leaf)
            tree->addLeaf(leaf.release());
    return tree;
}

}  // namespace kxrun::surface
