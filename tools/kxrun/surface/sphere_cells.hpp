// Where the spheres of a raster are: their centres in index units, one
// group per radius, sorted into cells of 4^3 voxels, and the leaves of the
// range they may reach. Shared by the sphere raster's parts only.
#pragma once

#include "base/point_block.hpp"

#include <openvdb/openvdb.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxrun::surface::raster {

inline constexpr int kLeafDim = 8;
inline constexpr int kLeafVoxels = kLeafDim * kLeafDim * kLeafDim;
// Centres are binned in cells of 4^3 voxels: a leaf's nearest centres then
// come in few cells, and cells too far to matter are passed over whole.
inline constexpr int kCellDim = 4;
// Farthest a centre may lie from the origin, in voxels: a float index still
// resolves an eighth of a voxel there.
inline constexpr double kMaxCentre = 2097152.0;  // 2^21
// Farthest a sphere may reach, in voxels, so that the cells and leaves
// around a centre stay within the packed keys below.
inline constexpr double kMaxReach = 262144.0;  // 2^18
// Cell or leaf coordinates are packed into one key of 21 bits each, x
// highest, so that sorting the keys sorts by x, then y, then z.
inline constexpr int kKeyBits = 21;
inline constexpr int64_t kKeyOffset = int64_t(1) << (kKeyBits - 1);
inline constexpr uint64_t kKeyMask = (uint64_t(1) << kKeyBits) - 1;

// floor(i / n), negative i too.
inline int64_t floorDiv(int64_t i, int64_t n)
{
    return i >= 0 ? i / n : -((-i + n - 1) / n);
}

inline uint64_t packKey(int64_t x, int64_t y, int64_t z)
{
    return (uint64_t(x + kKeyOffset) << (2 * kKeyBits)) | (uint64_t(y + kKeyOffset) << kKeyBits) |
           uint64_t(z + kKeyOffset);
}

inline int64_t keyPart(uint64_t key, int axis)
{
    return int64_t((key >> ((2 - axis) * kKeyBits)) & kKeyMask) - kKeyOffset;
}

inline openvdb::Coord leafOrigin(uint64_t key)
{
    return {int(keyPart(key, 0) * kLeafDim), int(keyPart(key, 1) * kLeafDim),
            int(keyPart(key, 2) * kLeafDim)};
}

// A centre in index units, with the key of the cell it falls in.
struct Entry {
    uint64_t key;
    float x, y, z;
};

// The spheres of one radius, sorted by the cell their centre falls in.
struct RadiusGroup {
    float radius = 0.0f;
    std::vector<const PointBlock*> blocks;
    // Index units: a voxel farther than this from a centre cannot be
    // within the band of its sphere (with a little to spare for rounding).
    float reach = 0.0f;
    // Leaves around a centre's own that its sphere may reach, per axis.
    int neighbours = 0;
    std::vector<Entry> entries;
    std::vector<uint64_t> cellKeys;
    std::vector<std::size_t> cellStarts;  // cellKeys.size() + 1
};

// The part of the raster all leaves share.
struct Setting {
    double dx;
    float band;
    int x0, x1;
};

// Throws std::invalid_argument for a dx or band that is not positive and
// finite, or a range that is reversed or not on leaf boundaries.
void checkSetting(const Setting& s);

// One group per distinct radius with volume, smallest first, so that the
// result does not depend on the order of the blocks. Throws
// std::range_error for a sphere that reaches too far.
std::vector<RadiusGroup> groupByRadius(const PointCloud& cloud, const Setting& s);

// Fills the group's entries, cell keys and cell starts with its centres
// that may reach the range, checking every centre of the group (throws
// std::range_error for one that is not finite or too far out).
void binCentres(RadiusGroup& group, const Setting& s);

// Every leaf of the range some group's sphere may reach, sorted and unique.
std::vector<uint64_t> candidateLeaves(const std::vector<RadiusGroup>& groups, const Setting& s);

}  // namespace kxrun::surface::raster
