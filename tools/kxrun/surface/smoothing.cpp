#include "smoothing.hpp"

#include <tbb/parallel_for.h>

#include <vector>

namespace kxrun::surface {

namespace {

using FloatLeaf = openvdb::FloatTree::LeafNodeType;
constexpr int kDim = int(FloatLeaf::DIM);
constexpr int kSize = int(FloatLeaf::SIZE);

// A leaf's offset of local coordinates (x, y, z): z varies fastest.
constexpr int kStride[3] = {kDim * kDim, kDim, 1};

// One box filter along `axis` over every leaf: the new values are
// gathered from the unchanged tree first, then stored.
void boxPass(openvdb::FloatTree& tree, const std::vector<FloatLeaf*>& leaves, int axis)
{
    std::vector<float> next(leaves.size() * std::size_t(kSize));
    tbb::parallel_for(std::size_t(0), leaves.size(), [&](std::size_t l) {
        const FloatLeaf& leaf = *leaves[l];
        openvdb::Coord unit(0);
        unit[axis] = 1;
        openvdb::Coord step(0);
        step[axis] = kDim;
        const FloatLeaf* below = tree.probeConstLeaf(leaf.origin() - step);
        const FloatLeaf* above = tree.probeConstLeaf(leaf.origin() + step);
        // Where no leaf lies beside this one: a tile or the background.
        openvdb::tree::ValueAccessor<const openvdb::FloatTree> outside(tree);
        const float* own = leaf.buffer().data();
        float* out = next.data() + l * std::size_t(kSize);
        const int stride = kStride[axis];
        for (int n = 0; n < kSize; ++n) {
            if (!leaf.isValueOn(openvdb::Index(n))) {
                out[n] = own[n];
                continue;
            }
            const int c = (n / stride) % kDim;  // the coordinate along the axis
            float lo, hi;
            if (c > 0)
                lo = own[n - stride];
            else if (below != nullptr)
                lo = below->buffer().data()[n + (kDim - 1) * stride];
            else
                lo = outside.getValue(leaf.offsetToGlobalCoord(openvdb::Index(n)) - unit);
            if (c < kDim - 1)
                hi = own[n + stride];
            else if (above != nullptr)
                hi = above->buffer().data()[n - (kDim - 1) * stride];
            else
                hi = outside.getValue(leaf.offsetToGlobalCoord(openvdb::Index(n)) + unit);
            out[n] = (lo + own[n] + hi) / 3.0f;
        }
    });
    tbb::parallel_for(std::size_t(0), leaves.size(), [&](std::size_t l) {
        float* values = leaves[l]->buffer().data();
        const float* from = next.data() + l * std::size_t(kSize);
        for (int n = 0; n < kSize; ++n)
            values[n] = from[n];
    });
}

}  // namespace

void smoothLevelSet(openvdb::FloatTree& tree, int passes)
{
    std::vector<FloatLeaf*> leaves;
    tree.getNodes(leaves);
    for (int p = 0; p < passes; ++p) {
        for (int box = 0; box < 4; ++box) {
            for (int axis = 0; axis < 3; ++axis)
                boxPass(tree, leaves, axis);
        }
    }
}

}  // namespace kxrun::surface
