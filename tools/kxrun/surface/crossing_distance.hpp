// Distances from voxels to the zero crossings of an outer surface: the
// crossings are found per leaf of a raster, and each voxel of a leaf of the
// result looks for the nearest one within a reach of a few voxels.
#pragma once

#include <openvdb/openvdb.h>

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kxrun::surface {

using FloatLeaf = openvdb::FloatTree::LeafNodeType;
using Samples = std::vector<openvdb::Vec3f>;  // points in index space
constexpr int kLeafDim = int(FloatLeaf::DIM);

// A leaf's origin as one key: coordinates in leaf units, 21 bits each.
inline std::uint64_t leafKey(const openvdb::Coord& origin)
{
    const auto part = [](int v) { return std::uint64_t(std::uint32_t(v >> 3) & 0x1fffffu); };
    return part(origin.x()) | part(origin.y()) << 21 | part(origin.z()) << 42;
}

struct CrossingIndex {
    std::vector<Samples> samples;                           // per leaf of the raster
    std::unordered_map<std::uint64_t, std::size_t> leafOf;  // leaf key -> index
};

// Squared distance, in voxels, from each voxel of the leaf at `origin` to
// the nearest crossing within `reach`; reach squared where there is none.
// Throws std::invalid_argument for a negative or non-finite reach.
std::array<float, FloatLeaf::SIZE> nearestCrossings(const openvdb::Coord& origin,
                                                    const CrossingIndex& index, float reach);

// The code that computes the distances; every one gives the same bits.
// Automatic takes the fastest this processor runs.
enum class RowCode { Automatic, Portable, Avx2 };

// Whether this build and processor run `code`.
bool rowCodeAvailable(RowCode code);

// nearestCrossings with the given code; throws std::invalid_argument too
// where `code` is not available.
std::array<float, FloatLeaf::SIZE> nearestCrossings(const openvdb::Coord& origin,
                                                    const CrossingIndex& index, float reach,
                                                    RowCode code);

}  // namespace kxrun::surface
