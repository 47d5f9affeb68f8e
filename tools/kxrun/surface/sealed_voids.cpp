#include "sealed_voids.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <array>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kxrun::surface {

namespace {

using FloatLeaf = openvdb::FloatTree::LeafNodeType;
// A leaf's voxels as bits: word x, bit 8 y + z (the leaf's own offsets).
using Bits = std::array<std::uint64_t, 8>;

constexpr std::uint64_t kZLow = 0x0101010101010101ull;   // z = 0
constexpr std::uint64_t kZHigh = 0x8080808080808080ull;  // z = 7
constexpr std::uint64_t kYLow = 0xffull;                 // y = 0
constexpr int kDim = int(FloatLeaf::DIM);

std::uint64_t leafKey(const openvdb::Coord& origin)
{
    const auto part = [](int v) { return std::uint64_t(std::uint32_t(v >> 3) & 0x1fffffu); };
    return part(origin.x()) | part(origin.y()) << 21 | part(origin.z()) << 42;
}

// The leaf's voxels whose value is at least `least`.
Bits bitsAtLeast(const FloatLeaf& leaf, float least)
{
    Bits bits{};
    for (openvdb::Index n = 0; n < FloatLeaf::SIZE; ++n)
        if (leaf.getValue(n) >= least)
            bits[n >> 6] |= std::uint64_t(1) << (n & 63);
    return bits;
}

// `bits` and their face neighbours within the leaf.
Bits grownOnce(const Bits& bits)
{
    Bits grown;
    for (int x = 0; x < kDim; ++x) {
        const std::uint64_t w = bits[x];
        std::uint64_t g = w | (w << 1 & ~kZLow) | (w >> 1 & ~kZHigh) | w << 8 | w >> 8;
        if (x > 0)
            g |= bits[x - 1];
        if (x + 1 < kDim)
            g |= bits[x + 1];
        grown[x] = g;
    }
    return grown;
}

// Grows `reached` through face neighbours within `open` until it stops.
void floodWithin(Bits& reached, const Bits& open)
{
    for (bool grew = true; grew;) {
        grew = false;
        const Bits g = grownOnce(reached);
        for (int x = 0; x < kDim; ++x) {
            const std::uint64_t next = g[x] & open[x];
            grew |= next != reached[x];
            reached[x] = next;
        }
    }
}

// The bits of `from` on its face towards `step`, moved onto the opposite
// face of the neighbouring leaf.
Bits acrossFace(const Bits& from, int axis, int sign)
{
    Bits to{};
    for (int x = 0; x < kDim; ++x) {
        const std::uint64_t w = from[x];
        if (axis == 0) {
            if (x == (sign > 0 ? kDim - 1 : 0))
                to[sign > 0 ? 0 : kDim - 1] = w;
        } else if (axis == 1) {
            to[x] = sign > 0 ? w >> 56 & kYLow : (w & kYLow) << 56;
        } else {
            to[x] = sign > 0 ? (w & kZHigh) >> 7 : (w & kZLow) << 7;
        }
    }
    return to;
}

Bits wholeFace(int axis, int sign)
{
    Bits all;
    all.fill(~std::uint64_t(0));
    // The face of a neighbour on the other side, moved back onto this leaf.
    return acrossFace(all, axis, -sign);
}

struct Leaves {
    std::vector<const FloatLeaf*> nodes;
    std::unordered_map<std::uint64_t, std::size_t> index;
    // open: wide enough for the far field to pass; outside: not negative.
    std::vector<Bits> open, outside, reached;
};

// Calls visit(j, axis, sign) for each leaf j that shares a face with leaf i,
// the face on side `sign` of `axis`.
template <class Visit>
void forEachFaceNeighbour(const Leaves& leaves, std::size_t i, Visit&& visit)
{
    const openvdb::Coord o = leaves.nodes[i]->origin();
    for (int axis = 0; axis < 3; ++axis)
        for (int sign : {-1, 1}) {
            openvdb::Coord n = o;
            n[axis] += sign * kDim;
            const auto found = leaves.index.find(leafKey(n));
            if (found != leaves.index.end())
                visit(found->second, axis, sign);
        }
}

// Outside voxels on faces that look onto the far field start the flood.
void seedFromFarField(Leaves& leaves, const openvdb::FloatTree& raster)
{
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, leaves.nodes.size(), 64),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          openvdb::tree::ValueAccessor<const openvdb::FloatTree> acc(raster);
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              const openvdb::Coord o = leaves.nodes[i]->origin();
                              for (int axis = 0; axis < 3; ++axis)
                                  for (int sign : {-1, 1}) {
                                      openvdb::Coord n = o;
                                      n[axis] += sign * kDim;
                                      if (acc.probeConstLeaf(n) != nullptr || acc.getValue(n) < 0)
                                          continue;
                                      const Bits face = wholeFace(axis, sign);
                                      for (int x = 0; x < kDim; ++x)
                                          leaves.reached[i][x] |= face[x] & leaves.open[i][x];
                                  }
                          }
                      });
}

// Floods leaf by leaf, handing what reaches a face to the leaf beyond it.
// The set reached is the same whatever the order the leaves are taken in.
void flood(Leaves& leaves)
{
    std::deque<std::size_t> work;
    std::vector<char> queued(leaves.nodes.size(), 1);
    for (std::size_t i = 0; i < leaves.nodes.size(); ++i)
        work.push_back(i);
    while (!work.empty()) {
        const std::size_t i = work.front();
        work.pop_front();
        queued[i] = 0;
        floodWithin(leaves.reached[i], leaves.open[i]);
        forEachFaceNeighbour(leaves, i, [&](std::size_t j, int axis, int sign) {
            const Bits seeds = acrossFace(leaves.reached[i], axis, sign);
            bool fresh = false;
            for (int x = 0; x < kDim; ++x) {
                const std::uint64_t add = seeds[x] & leaves.open[j][x] & ~leaves.reached[j][x];
                leaves.reached[j][x] |= add;
                fresh |= add != 0;
            }
            if (fresh && !queued[j]) {
                queued[j] = 1;
                work.push_back(j);
            }
        });
    }
}

// The outside voxels that share a face with a reached one, added to it: the
// skin of the surface, too close to it for the flood, faces the far field.
void reachSkin(Leaves& leaves)
{
    std::vector<Bits> grown(leaves.nodes.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, leaves.nodes.size(), 64),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              Bits g = grownOnce(leaves.reached[i]);
                              forEachFaceNeighbour(
                                  leaves, i, [&](std::size_t j, int axis, int sign) {
                                      const Bits in = acrossFace(leaves.reached[j], axis, -sign);
                                      for (int x = 0; x < kDim; ++x)
                                          g[x] |= in[x];
                                  });
                              for (int x = 0; x < kDim; ++x)
                                  grown[i][x] = g[x] & leaves.outside[i][x];
                          }
                      });
    leaves.reached = std::move(grown);
}

}  // namespace

openvdb::BoolTree::Ptr sealedVoids(const openvdb::FloatTree& raster, float passage)
{
    Leaves leaves;
    raster.getNodes(leaves.nodes);
    const std::size_t count = leaves.nodes.size();
    leaves.open.resize(count);
    leaves.outside.resize(count);
    leaves.reached.assign(count, Bits{});
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 64),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              leaves.open[i] = bitsAtLeast(*leaves.nodes[i], passage);
                              leaves.outside[i] = bitsAtLeast(*leaves.nodes[i], 0.0f);
                          }
                      });
    for (std::size_t i = 0; i < count; ++i)
        leaves.index.emplace(leafKey(leaves.nodes[i]->origin()), i);
    seedFromFarField(leaves, raster);
    flood(leaves);
    reachSkin(leaves);

    auto sealed = std::make_shared<openvdb::BoolTree>(false);
    openvdb::tree::ValueAccessor<openvdb::BoolTree> acc(*sealed);
    for (std::size_t i = 0; i < count; ++i)
        for (openvdb::Index n = 0; n < FloatLeaf::SIZE; ++n) {
            const std::uint64_t bit = std::uint64_t(1) << (n & 63);
            if ((leaves.outside[i][n >> 6] & ~leaves.reached[i][n >> 6] & bit) != 0)
                acc.setValueOn(leaves.nodes[i]->offsetToGlobalCoord(n), true);
        }
    return sealed;
}

}  // namespace kxrun::surface
