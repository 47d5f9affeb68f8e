#include "sphere_raster.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kxrun::surface {

namespace {

using Leaf = openvdb::FloatTree::LeafNodeType;

constexpr int kLeafDim = 8;
constexpr int kLeafVoxels = kLeafDim * kLeafDim * kLeafDim;
// Farthest a centre may lie from the origin, in voxels: a float index still
// resolves a sixteenth of a voxel there.
constexpr double kMaxCentre = 4194304.0;  // 2^22
// Farthest a sphere may reach, in voxels, so that a leaf's neighbours stay
// within the packed keys below.
constexpr double kMaxReach = 1048576.0;  // 2^20
// Leaf coordinates (voxel index / 8) are packed into one key of 21 bits
// each, x highest, so that sorting the keys sorts by x, then y, then z.
constexpr int kKeyBits = 21;
constexpr int64_t kKeyOffset = int64_t(1) << (kKeyBits - 1);
constexpr uint64_t kKeyMask = (uint64_t(1) << kKeyBits) - 1;
// Points scanned by one task of the selection.
constexpr std::size_t kScanGrain = 1 << 16;

// The leaf coordinate of a voxel index: floor(i / 8), negative ones too.
int64_t leafOf(float index)
{
    const auto i = int64_t(std::floor(index));
    return i >= 0 ? i / kLeafDim : -((-i + kLeafDim - 1) / kLeafDim);
}

uint64_t packKey(int64_t lx, int64_t ly, int64_t lz)
{
    return (uint64_t(lx + kKeyOffset) << (2 * kKeyBits)) | (uint64_t(ly + kKeyOffset) << kKeyBits) |
           uint64_t(lz + kKeyOffset);
}

openvdb::Coord leafOrigin(uint64_t key)
{
    const auto part = [key](int shift) {
        return int((int64_t((key >> shift) & kKeyMask) - kKeyOffset) * kLeafDim);
    };
    return {part(2 * kKeyBits), part(kKeyBits), part(0)};
}

// A centre in index units, with the key of the leaf it falls in.
struct Entry {
    uint64_t key;
    float x, y, z;
};

// The spheres of one radius, sorted by the leaf their centre falls in.
struct RadiusGroup {
    float radius = 0.0f;
    std::vector<const PointBlock*> blocks;
    // Index units: a voxel farther than this from a centre cannot be
    // within the band of its sphere (one voxel to spare for rounding).
    float reach = 0.0f;
    // Leaves around a centre's own that its sphere may reach, per axis.
    int neighbours = 0;
    std::vector<Entry> entries;
    std::vector<uint64_t> binKeys;
    std::vector<std::size_t> binStarts;  // binKeys.size() + 1
};

// The part of the raster all leaves share.
struct Setting {
    double dx;
    float band;
    int x0, x1;
};

bool hasVolume(const PointBlock& block)
{
    return block.count > 0 && block.radius > 0.0f && std::isfinite(block.radius);
}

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
        const double reach = double(group.radius) / s.dx + double(s.band) + 1.0;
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
            next->key = packKey(leafOf(e.x), leafOf(e.y), leafOf(e.z));
            ++next;
        }
        if (out == nullptr)
            counts[t] = n;
    });
}

// The group's centres that may reach the range, sorted by their leaf, and
// the start of each leaf's run. Centres of one leaf may come in any order:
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
            group.binKeys.push_back(group.entries[i].key);
            group.binStarts.push_back(i);
        }
    group.binStarts.push_back(total);
}

// Every leaf of the range some group's sphere may reach: the leaves around
// each occupied bin, sorted and unique.
std::vector<uint64_t> candidateLeaves(const std::vector<RadiusGroup>& groups, const Setting& s)
{
    const int64_t lxlo = s.x0 / kLeafDim, lxhi = s.x1 / kLeafDim;
    std::vector<uint64_t> keys;
    for (const RadiusGroup& group : groups) {
        const int k = group.neighbours;
        const std::size_t per =
            std::size_t(2 * k + 1) * std::size_t(2 * k + 1) * std::size_t(2 * k + 1);
        const std::size_t at = keys.size();
        keys.resize(at + group.binKeys.size() * per, std::numeric_limits<uint64_t>::max());
        tbb::parallel_for(std::size_t(0), group.binKeys.size(), [&](std::size_t b) {
            const openvdb::Coord o = leafOrigin(group.binKeys[b]);
            uint64_t* out = keys.data() + at + b * per;
            for (int64_t a = o.x() / kLeafDim - k; a <= o.x() / kLeafDim + k; ++a)
                for (int64_t c = o.y() / kLeafDim - k; c <= o.y() / kLeafDim + k; ++c)
                    for (int64_t d = o.z() / kLeafDim - k; d <= o.z() / kLeafDim + k; ++d)
                        if (a >= lxlo && a < lxhi)
                            *out++ = packKey(a, c, d);
        });
    }
    tbb::parallel_sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (!keys.empty() && keys.back() == std::numeric_limits<uint64_t>::max())
        keys.pop_back();
    return keys;
}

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

// Lowers `d2` (the leaf's squared distances, index units, x-major as the
// leaf stores its voxels) to each centre's where the centre is within
// `reach` of the voxel's (x, y) row. The eight voxels of a row go at once.
KXRUN_RASTER_CLONES
void rasterCentres(const Entry* begin, const Entry* end, const openvdb::Coord& origin, float reach,
                   float* d2)
{
    const float reach2 = reach * reach;
    const int ox = origin.x(), oy = origin.y(), oz = origin.z();
    for (const Entry* e = begin; e != end; ++e) {
        // Copied out, so that the compiler need not fear the rows below
        // overwrite the centre.
        const float cx = e->x, cy = e->y, cz = e->z;
        if (cz + reach < float(oz) || cz - reach > float(oz + kLeafDim - 1))
            continue;
        const int xlo = std::max(0, int(std::ceil(cx - reach)) - ox);
        const int xhi = std::min(kLeafDim - 1, int(std::floor(cx + reach)) - ox);
        const int ylo = std::max(0, int(std::ceil(cy - reach)) - oy);
        const int yhi = std::min(kLeafDim - 1, int(std::floor(cy + reach)) - oy);
        if (xlo > xhi || ylo > yhi)
            continue;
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
            for (int iy = ylo; iy <= yhi; ++iy) {
                const float exy = ex2 + ey2[iy];
                if (exy > reach2)
                    continue;
                lowerRow(d2 + (ix * kLeafDim + iy) * kLeafDim, exy, ez2);
            }
        }
    }
}

// The least squared distance from each voxel of the leaf at `origin` to the
// group's centres that may reach it (infinity where none does).
void groupDistances(const RadiusGroup& group, const openvdb::Coord& origin, float* d2)
{
    std::fill(d2, d2 + kLeafVoxels, std::numeric_limits<float>::infinity());
    const int k = group.neighbours;
    const int64_t lx = origin.x() / kLeafDim, ly = origin.y() / kLeafDim,
                  lz = origin.z() / kLeafDim;
    for (int64_t a = lx - k; a <= lx + k; ++a)
        for (int64_t b = ly - k; b <= ly + k; ++b) {
            // The bins of one (x, y) column of leaves are consecutive keys.
            const auto first =
                std::lower_bound(group.binKeys.begin(), group.binKeys.end(), packKey(a, b, lz - k));
            const auto last = std::upper_bound(first, group.binKeys.end(), packKey(a, b, lz + k));
            if (first == last)
                continue;
            const std::size_t from = group.binStarts[std::size_t(first - group.binKeys.begin())];
            const std::size_t to = group.binStarts[std::size_t(last - group.binKeys.begin())];
            rasterCentres(group.entries.data() + from, group.entries.data() + to, origin,
                          group.reach, d2);
        }
}

// The leaf at `origin`, or null when none of its voxels is within the band.
std::unique_ptr<Leaf> rasterLeaf(const std::vector<RadiusGroup>& groups,
                                 const openvdb::Coord& origin, const Setting& s)
{
    const float background = s.band * float(s.dx);
    const float dxf = float(s.dx);
    alignas(32) float value[kLeafVoxels];
    alignas(32) float d2[kLeafVoxels];
    std::fill(value, value + kLeafVoxels, std::numeric_limits<float>::infinity());
    for (const RadiusGroup& group : groups) {
        groupDistances(group, origin, d2);
        for (int i = 0; i < kLeafVoxels; ++i) {
            const float v = std::sqrt(d2[i]) * dxf - group.radius;
            value[i] = v < value[i] ? v : value[i];
        }
    }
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
    std::vector<std::unique_ptr<Leaf>> leaves(candidates.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, candidates.size(), 16),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i < r.end(); ++i)
                              leaves[i] = rasterLeaf(groups, leafOrigin(candidates[i]), s);
                      });
    for (std::unique_ptr<Leaf>& leaf : leaves)
        if (leaf)
            tree->addLeaf(leaf.release());
    return tree;
}

}  // namespace kxrun::surface
