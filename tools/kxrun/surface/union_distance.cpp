#include "union_distance.hpp"

#include "crossing_distance.hpp"
#include "sealed_voids.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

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

// Leaves of the result with origin x in [x0, x1): every leaf within `reach`
// voxels of a crossing, in the order of their keys so the work list does not
// depend on hashing.
std::vector<openvdb::Coord> targetLeaves(const std::vector<const FloatLeaf*>& leaves,
                                         const CrossingIndex& index, int reach, int x0, int x1)
{
    const int r = (reach + kLeafDim - 1) / kLeafDim * kLeafDim;
    std::vector<std::size_t> crossed;
    for (std::size_t i = 0; i < leaves.size(); ++i)
        if (!index.samples[i].empty())
            crossed.push_back(i);
    const int side = 2 * (r / kLeafDim) + 1;
    const std::size_t around = std::size_t(side * side * side);
    std::vector<std::pair<std::uint64_t, openvdb::Coord>> found(crossed.size() * around);
    tbb::parallel_for(std::size_t(0), crossed.size(), [&](std::size_t c) {
        const openvdb::Coord o = leaves[crossed[c]]->origin();
        std::size_t n = c * around;
        for (int x = -r; x <= r; x += kLeafDim)
            for (int y = -r; y <= r; y += kLeafDim)
                for (int z = -r; z <= r; z += kLeafDim) {
                    const openvdb::Coord t = o.offsetBy(x, y, z);
                    // Outside the range: a key no leaf has, sorted last.
                    found[n++] = {t.x() >= x0 && t.x() < x1 ? leafKey(t) : ~std::uint64_t(0), t};
                }
    });
    const auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
    tbb::parallel_sort(found.begin(), found.end(), byKey);
    std::vector<openvdb::Coord> origins;
    for (std::size_t i = 0; i < found.size() && found[i].first != ~std::uint64_t(0); ++i)
        if (i == 0 || found[i].first != found[i - 1].first)
            origins.push_back(found[i].second);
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

// The raster's sealed voids as a tree, for fast lookups near each other.
openvdb::BoolTree::Ptr enclosedVoxels(const std::vector<const FloatLeaf*>& leaves,
                                      const VoidMap& voids)
{
    auto enclosed = std::make_shared<openvdb::BoolTree>(false);
    for (const FloatLeaf* leaf : leaves) {
        const VoxelBits* bits = voids.find(leaf->origin(), voids.sealed);
        if (bits == nullptr)
            continue;
        openvdb::BoolTree::LeafNodeType* out = nullptr;
        for (openvdb::Index n = 0; n < FloatLeaf::SIZE; ++n) {
            if (((*bits)[n >> 6] >> (n & 63) & 1u) == 0)
                continue;
            if (out == nullptr)
                out = enclosed->touchLeaf(leaf->origin());
            out->setValueOn(n, true);
        }
    }
    return enclosed;
}

}  // namespace

float farFieldPassage(float dx)
{
    // The far field passes only where a channel is wider than about 1.7
    // voxels (its middle 0.85 of a voxel from either wall): narrower ones the
    // surface cannot show open, and the spheres behind them stay hidden.
    return 0.85f * dx;
}

int rasterHaloLeaves(float interiorVoxels)
{
    // The crossings of the leaves within reach of the range, and one leaf
    // more for the neighbours of their voxels.
    return (int(std::ceil(interiorVoxels)) + kLeafDim - 1) / kLeafDim + 1;
}

std::vector<FloatLeaf*> unionDistanceLeaves(const openvdb::FloatTree& raster, const VoidMap& voids,
                                            float dx, float exteriorVoxels, float interiorVoxels,
                                            int x0, int x1)
{
    const int reach = int(std::ceil(interiorVoxels));
    const int margin = (reach + kLeafDim - 1) / kLeafDim * kLeafDim;
    std::vector<const FloatLeaf*> all, leaves;
    raster.getNodes(all);
    for (const FloatLeaf* leaf : all)
        if (leaf->origin().x() >= x0 - margin && leaf->origin().x() < x1 + margin)
            leaves.push_back(leaf);
    const auto enclosed = enclosedVoxels(all, voids);
    const CrossingIndex index = indexCrossings(leaves, raster, *enclosed);
    const std::vector<openvdb::Coord> origins = targetLeaves(leaves, index, reach, x0, x1);

    std::vector<FloatLeaf*> built(origins.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, origins.size(), 16),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          const Classifier voxels(raster, *enclosed);
                          for (std::size_t i = range.begin(); i != range.end(); ++i)
                              built[i] = distanceLeaf(origins[i], index, voxels, dx, exteriorVoxels,
                                                      interiorVoxels);
                      });
    return built;
}

}  // namespace kxrun::surface
