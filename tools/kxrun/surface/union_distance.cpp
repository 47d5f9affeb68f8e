#include "union_distance.hpp"

#include "crossing_distance.hpp"
#include "sealed_voids.hpp"

#include <openvdb/tools/Prune.h>
#include <openvdb/tools/SignedFloodFill.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kxrun::surface {

namespace {

// Least distance, in voxels, a voxel of the result keeps from the surface.
// The spheres' centres sit on a lattice aligned with the voxels, so their
// surfaces often pass exactly through voxel centres; a zero there puts every
// crossing of a cell on one corner, and the mesher then stacks vertices on
// that corner and folds triangles through each other.
constexpr float kMinDistance = 0.05f;

// What a voxel of the raster is: outside means reachable from the far field.
class Classifier {
public:
    Classifier(const openvdb::FloatTree& raster, const openvdb::BoolTree& enclosed)
        : raster_(raster), enclosed_(enclosed)
    {
    }
    float value(const openvdb::Coord& c) const { return raster_.getValue(c); }
    bool outside(const openvdb::Coord& c, float v) const
    {
        return v >= 0.0f && !enclosed_.getValue(c);
    }

private:
    openvdb::tree::ValueAccessor<const openvdb::FloatTree> raster_;
    openvdb::tree::ValueAccessor<const openvdb::BoolTree> enclosed_;
};

// The zero crossings on the edges between the leaf's outside voxels and
// their inside neighbours, in index space. The outer surface passes through
// each; sealed voids add none, their edges joining inside to inside.
Samples crossingsOf(const FloatLeaf& leaf, const Classifier& voxels)
{
    static const std::array<openvdb::Coord, 6> steps{
        openvdb::Coord(1, 0, 0),  openvdb::Coord(-1, 0, 0), openvdb::Coord(0, 1, 0),
        openvdb::Coord(0, -1, 0), openvdb::Coord(0, 0, 1),  openvdb::Coord(0, 0, -1)};
    Samples samples;
    for (auto it = leaf.cbeginValueAll(); it; ++it) {
        const openvdb::Coord a = it.getCoord();
        const float va = *it;
        if (!voxels.outside(a, va))
            continue;
        for (const openvdb::Coord& step : steps) {
            const openvdb::Coord b = a + step;
            const float vb = voxels.value(b);
            if (voxels.outside(b, vb))
                continue;
            // The raster is exact on both sides next to the crossing; a
            // sealed void's voxel next to the outside (which only a
            // diagonal gap allows) takes the crossing at its own centre.
            const float t = vb < 0.0f ? va / (va - vb) : 1.0f;
            samples.push_back(a.asVec3s() + step.asVec3s() * t);
        }
    }
    return samples;
}

CrossingIndex indexCrossings(const std::vector<const FloatLeaf*>& leaves,
                             const openvdb::FloatTree& raster, const openvdb::BoolTree& enclosed)
{
    CrossingIndex index;
    index.samples.resize(leaves.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, leaves.size(), 16),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          const Classifier voxels(raster, enclosed);
                          for (std::size_t i = range.begin(); i != range.end(); ++i)
                              index.samples[i] = crossingsOf(*leaves[i], voxels);
                      });
    for (std::size_t i = 0; i < leaves.size(); ++i)
        if (!index.samples[i].empty())
            index.leafOf.emplace(leafKey(leaves[i]->origin()), i);
    return index;
}

// Leaves of the result: every leaf within `reach` voxels of a crossing, in
// the order of their keys so the work list does not depend on hashing.
std::vector<openvdb::Coord> targetLeaves(const std::vector<const FloatLeaf*>& leaves,
                                         const CrossingIndex& index, int reach)
{
    const int r = (reach + kLeafDim - 1) / kLeafDim * kLeafDim;
    std::unordered_map<std::uint64_t, openvdb::Coord> targets;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        if (index.samples[i].empty())
            continue;
        const openvdb::Coord o = leaves[i]->origin();
        for (int x = -r; x <= r; x += kLeafDim)
            for (int y = -r; y <= r; y += kLeafDim)
                for (int z = -r; z <= r; z += kLeafDim) {
                    const openvdb::Coord t = o.offsetBy(x, y, z);
                    targets.emplace(leafKey(t), t);
                }
    }
    std::vector<std::pair<std::uint64_t, openvdb::Coord>> sorted(targets.begin(), targets.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<openvdb::Coord> origins;
    origins.reserve(sorted.size());
    for (const auto& entry : sorted)
        origins.push_back(entry.second);
    return origins;
}

// One leaf of the result: the raster's value outside, to the exterior band,
// and the depth below the outer surface inside, to the interior band.
FloatLeaf* distanceLeaf(const openvdb::Coord& origin, const CrossingIndex& index,
                        const Classifier& voxels, float dx, float exterior, float interior)
{
    const auto best = nearestCrossings(origin, index, interior);
    auto* leaf = new FloatLeaf(origin, exterior * dx, false);
    for (openvdb::Index n = 0; n < FloatLeaf::SIZE; ++n) {
        const openvdb::Coord c = leaf->offsetToGlobalCoord(n);
        const float v = voxels.value(c);
        if (voxels.outside(c, v)) {
            if (v < exterior * dx)
                leaf->setValueOn(n, std::max(v, kMinDistance * dx));
        } else if (best[n] < interior * interior) {
            leaf->setValueOn(n, -std::max(std::sqrt(best[n]), kMinDistance) * dx);
        } else {
            leaf->setValueOnly(n, -exterior * dx);
        }
    }
    return leaf;
}

}  // namespace

openvdb::FloatGrid::Ptr unionDistance(const openvdb::FloatGrid& raster, float exteriorVoxels,
                                      float interiorVoxels)
{
    // The far field passes only where a channel is wider than about 1.7
    // voxels (its middle 0.85 of a voxel from either wall): narrower ones the
    // surface cannot show open, and the spheres behind them stay hidden.
    const auto enclosed = sealedVoids(raster.tree(), 0.85f * float(raster.voxelSize()[0]));
    std::vector<const FloatLeaf*> leaves;
    raster.tree().getNodes(leaves);
    const CrossingIndex index = indexCrossings(leaves, raster.tree(), *enclosed);
    const std::vector<openvdb::Coord> origins =
        targetLeaves(leaves, index, int(std::ceil(interiorVoxels)));

    const float dx = float(raster.voxelSize()[0]);
    std::vector<FloatLeaf*> built(origins.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, origins.size(), 16),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          const Classifier voxels(raster.tree(), *enclosed);
                          for (std::size_t i = range.begin(); i != range.end(); ++i)
                              built[i] = distanceLeaf(origins[i], index, voxels, dx, exteriorVoxels,
                                                      interiorVoxels);
                      });

    auto tree = std::make_shared<openvdb::FloatTree>(exteriorVoxels * dx);
    for (FloatLeaf* leaf : built)
        tree->addLeaf(leaf);
    openvdb::tools::signedFloodFill(*tree);
    openvdb::tools::pruneLevelSet(*tree);
    auto grid = openvdb::FloatGrid::create(tree);
    grid->setTransform(raster.transform().copy());
    return grid;
}

}  // namespace kxrun::surface
