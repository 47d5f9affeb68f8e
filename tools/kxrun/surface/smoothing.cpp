#include "smoothing.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstring>
#include <memory>
#include <vector>

namespace kxrun::surface {

namespace {

using FloatLeaf = openvdb::FloatTree::LeafNodeType;
constexpr int kDim = int(FloatLeaf::DIM);
constexpr int kSize = int(FloatLeaf::SIZE);

// A leaf's offset of local coordinates (x, y, z): z varies fastest.
constexpr int kStride[3] = {kDim * kDim, kDim, 1};

// Leaves a task takes at once: enough that the task's accessor and the
// scheduler cost little against 512 voxels a leaf, few enough that every
// core has work on a slab of a few thousand leaves.
constexpr std::size_t kLeavesPerTask = 32;

// Reads of a tree that nothing changes while they run. The accessor does
// not register with the tree: registration takes a lock shared by every
// thread, which costs more than the filter itself on small ranges.
using ReadAccessor = openvdb::tree::ValueAccessor<const openvdb::FloatTree, false>;

// The box filter of one leaf along `axis`, from the unchanged tree into `out`.
void filterLeaf(ReadAccessor& tree, const FloatLeaf& leaf, int axis, float* out)
{
    openvdb::Coord unit(0);
    unit[axis] = 1;
    openvdb::Coord step(0);
    step[axis] = kDim;
    const FloatLeaf* below = tree.probeConstLeaf(leaf.origin() - step);
    const FloatLeaf* above = tree.probeConstLeaf(leaf.origin() + step);
    const float* own = leaf.buffer().data();
    const int stride = kStride[axis];
    for (int n = 0; n < kSize; ++n) {
        if (!leaf.isValueOn(openvdb::Index(n))) {
            out[n] = own[n];
            continue;
        }
        const int c = (n / stride) % kDim;  // the coordinate along the axis
        float lo, hi;
        // Where no leaf lies beside this one: a tile or the background.
        if (c > 0)
            lo = own[n - stride];
        else if (below != nullptr)
            lo = below->buffer().data()[n + (kDim - 1) * stride];
        else
            lo = tree.getValue(leaf.offsetToGlobalCoord(openvdb::Index(n)) - unit);
        if (c < kDim - 1)
            hi = own[n + stride];
        else if (above != nullptr)
            hi = above->buffer().data()[n - (kDim - 1) * stride];
        else
            hi = tree.getValue(leaf.offsetToGlobalCoord(openvdb::Index(n)) + unit);
        out[n] = (lo + own[n] + hi) / 3.0f;
    }
}

// One box filter along `axis` over every leaf: the new values are gathered
// from the unchanged tree into `next` (a leaf's worth for each), then stored.
void boxPass(const openvdb::FloatTree& tree, const std::vector<FloatLeaf*>& leaves, int axis,
             float* next)
{
    const tbb::blocked_range<std::size_t> all(0, leaves.size(), kLeavesPerTask);
    tbb::parallel_for(all, [&](const tbb::blocked_range<std::size_t>& range) {
        ReadAccessor accessor(tree);
        for (std::size_t l = range.begin(); l != range.end(); ++l)
            filterLeaf(accessor, *leaves[l], axis, next + l * std::size_t(kSize));
    });
    tbb::parallel_for(all, [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t l = range.begin(); l != range.end(); ++l)
            std::memcpy(leaves[l]->buffer().data(), next + l * std::size_t(kSize),
                        sizeof(float) * std::size_t(kSize));
    });
}

}  // namespace

void smoothLevelSet(openvdb::FloatTree& tree, int passes)
{
    // Leaves with no active voxel keep their values (the slabs' deep
    // inside is made of them), so only the others are filtered; their
    // neighbours still read them through the tree.
    std::vector<FloatLeaf*> all;
    tree.getNodes(all);
    std::vector<FloatLeaf*> leaves;
    for (FloatLeaf* leaf : all)
        if (!leaf->isEmpty())
            leaves.push_back(leaf);
    if (passes <= 0 || leaves.empty())
        return;
    // One scratch buffer for all the passes, left uninitialised: every value
    // is written before it is read, and the pages are touched once, not once
    // a pass.
    const std::unique_ptr<float[]> next(new float[leaves.size() * std::size_t(kSize)]);
    for (int p = 0; p < passes; ++p) {
        for (int box = 0; box < 4; ++box) {
            for (int axis = 0; axis < 3; ++axis)
                boxPass(tree, leaves, axis, next.get());
        }
    }
}

}  // namespace kxrun::surface
