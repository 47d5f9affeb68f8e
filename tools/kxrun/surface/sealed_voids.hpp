// Gaps sealed between spheres: regions of a raster that read as outside but
// that the far field cannot reach. The raster is read once, leaf by leaf, as
// bits; the flood then runs over the bits of the whole raster, which are a
// sixteenth of its size, so the raster itself can be built and dropped slab
// by slab.
#pragma once

#include "crossing_distance.hpp"

#include <openvdb/openvdb.h>

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kxrun::surface {

// A leaf's voxels as bits: word x, bit 8 y + z (the leaf's own offsets).
using VoxelBits = std::array<std::uint64_t, 8>;

// The raster's leaves as bits, in the order they were added.
struct VoidMap {
    std::vector<openvdb::Coord> origins;
    // open: at least `passage` from the surface, wide enough for the far
    // field to pass; outside: not negative; sealed: outside but not joined
    // to the far field (filled by findSealedVoids, which then frees the
    // other two).
    std::vector<VoxelBits> open, outside, sealed;
    // Whether the leaf's first voxel is inside or sealed (findSealedVoids).
    std::vector<char> firstInside;
    // The sealed voxels a straight ray still reaches: joined to the far field
    // through outside voxels alone, by channels narrower than `passage`
    // (findSealedVoids). The surface shows such a channel closed, but a
    // camera looks down it, so the spheres lining it are not hidden.
    openvdb::BoolTree::Ptr openings;
    std::unordered_map<std::uint64_t, std::size_t> index;  // leaf key -> position

    // Leaves of the raster; each origin once.
    void add(const std::vector<const FloatLeaf*>& leaves, float passage);

    // The bits of the leaf at `origin` in `bits` (one of the above), or null
    // where the raster has no leaf.
    const VoxelBits* find(const openvdb::Coord& origin, const std::vector<VoxelBits>& bits) const;
};

// Fills map.sealed and map.openings. The far field passes through voxels
// that share a face and are open; outside voxels next to the voxels it
// reaches (the surface's skin) are joined to it too. Sight passes through
// every outside voxel. Where the raster has no leaf is far field. The result
// does not depend on how the work is scheduled or on the order the leaves
// were added in.
void findSealedVoids(VoidMap& map);

}  // namespace kxrun::surface
