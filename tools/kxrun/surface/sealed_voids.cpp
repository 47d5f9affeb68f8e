#include "sealed_voids.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

namespace kxrun::surface {

namespace {

using Bits = VoxelBits;

constexpr std::uint64_t kZLow = 0x0101010101010101ull;   // z = 0
constexpr std::uint64_t kZHigh = 0x8080808080808080ull;  // z = 7
constexpr std::uint64_t kYLow = 0xffull;                 // y = 0
constexpr std::size_t kDim = kLeafDim;                   // words of a leaf's bits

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
    for (std::size_t x = 0; x < kDim; ++x) {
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
        for (std::size_t x = 0; x < kDim; ++x) {
            const std::uint64_t next = g[x] & open[x];
            grew |= next != reached[x];
            reached[x] = next;
        }
    }
}

// The bits of `from` on its face towards `step`, moved onto the opposite
// face of the neighbouring leaf.
Bits acrossFace(const Bits& from, std::size_t axis, int sign)
{
    Bits to{};
    for (std::size_t x = 0; x < kDim; ++x) {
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

Bits wholeFace(std::size_t axis, int sign)
{
    Bits all;
    all.fill(~std::uint64_t(0));
    // The face of a neighbour on the other side, moved back onto this leaf.
    return acrossFace(all, axis, -sign);
}

// The flood's own state beside the map: the voxels it may pass through and
// what it has reached so far.
struct Leaves {
    const VoidMap& map;
    const std::vector<Bits>& passable;
    std::vector<Bits> reached;
};

// Calls visit(j, axis, sign) for each leaf j that shares a face with leaf i,
// the face on side `sign` of `axis`.
template <class Visit>
void forEachFaceNeighbour(const Leaves& leaves, std::size_t i, Visit&& visit)
{
    const openvdb::Coord o = leaves.map.origins[i];
    for (std::size_t axis = 0; axis < 3; ++axis)
        for (int sign : {-1, 1}) {
            openvdb::Coord n = o;
            n[axis] += sign * kLeafDim;
            const auto found = leaves.map.index.find(leafKey(n));
            if (found != leaves.map.index.end())
                visit(found->second, axis, sign);
        }
}

// Outside voxels on faces that look onto the far field (no leaf beyond)
// start the flood.
void seedFromFarField(Leaves& leaves)
{
    const std::size_t count = leaves.map.origins.size();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 64),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              const openvdb::Coord o = leaves.map.origins[i];
                              for (std::size_t axis = 0; axis < 3; ++axis)
                                  for (int sign : {-1, 1}) {
                                      openvdb::Coord n = o;
                                      n[axis] += sign * kLeafDim;
                                      if (leaves.map.index.count(leafKey(n)) != 0)
                                          continue;
                                      const Bits face = wholeFace(axis, sign);
                                      for (std::size_t x = 0; x < kDim; ++x)
                                          leaves.reached[i][x] |= face[x] & leaves.passable[i][x];
                                  }
                          }
                      });
}

// Floods leaf by leaf, handing what reaches a face to the leaf beyond it.
// The set reached is the same whatever the order the leaves are taken in.
void flood(Leaves& leaves)
{
    std::deque<std::size_t> work;
    std::vector<char> queued(leaves.reached.size(), 1);
    for (std::size_t i = 0; i < leaves.reached.size(); ++i)
        work.push_back(i);
    while (!work.empty()) {
        const std::size_t i = work.front();
        work.pop_front();
        queued[i] = 0;
        floodWithin(leaves.reached[i], leaves.passable[i]);
        forEachFaceNeighbour(leaves, i, [&](std::size_t j, std::size_t axis, int sign) {
            const Bits seeds = acrossFace(leaves.reached[i], axis, sign);
            bool fresh = false;
            for (std::size_t x = 0; x < kDim; ++x) {
                const std::uint64_t add = seeds[x] & leaves.passable[j][x] & ~leaves.reached[j][x];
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
    std::vector<Bits> grown(leaves.reached.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, leaves.reached.size(), 64),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              Bits g = grownOnce(leaves.reached[i]);
                              forEachFaceNeighbour(
                                  leaves, i, [&](std::size_t j, std::size_t axis, int sign) {
                                      const Bits in = acrossFace(leaves.reached[j], axis, -sign);
                                      for (std::size_t x = 0; x < kDim; ++x)
                                          g[x] |= in[x];
                                  });
                              for (std::size_t x = 0; x < kDim; ++x)
                                  grown[i][x] = g[x] & leaves.map.outside[i][x];
                          }
                      });
    leaves.reached = std::move(grown);
}

// The sealed voxels sight reached, as a tree, in the order of the map's
// leaves (a tree's contents do not depend on the order leaves are added).
openvdb::BoolTree::Ptr openingsOf(const VoidMap& map, const std::vector<Bits>& seen)
{
    auto openings = std::make_shared<openvdb::BoolTree>(false);
    for (std::size_t i = 0; i < map.origins.size(); ++i) {
        openvdb::BoolTree::LeafNodeType* leaf = nullptr;
        for (std::size_t x = 0; x < kDim; ++x) {
            for (std::uint64_t w = map.sealed[i][x] & seen[i][x]; w != 0; w &= w - 1) {
                if (leaf == nullptr)
                    leaf = openings->touchLeaf(map.origins[i]);
                leaf->setValueOn(openvdb::Index(64 * x + unsigned(__builtin_ctzll(w))), true);
            }
        }
    }
    return openings;
}

}  // namespace

void VoidMap::add(const std::vector<const FloatLeaf*>& leaves, float passage)
{
    const std::size_t first = origins.size();
    origins.resize(first + leaves.size());
    open.resize(first + leaves.size());
    outside.resize(first + leaves.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, leaves.size(), 64),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              origins[first + i] = leaves[i]->origin();
                              open[first + i] = bitsAtLeast(*leaves[i], passage);
                              outside[first + i] = bitsAtLeast(*leaves[i], 0.0f);
                          }
                      });
    for (std::size_t i = first; i < origins.size(); ++i)
        index.emplace(leafKey(origins[i]), i);
}

const VoxelBits* VoidMap::find(const openvdb::Coord& origin,
                               const std::vector<VoxelBits>& bits) const
{
    const auto found = index.find(leafKey(origin));
    return found == index.end() ? nullptr : &bits[found->second];
}

void findSealedVoids(VoidMap& map)
{
    Leaves leaves{map, map.open, std::vector<Bits>(map.origins.size(), Bits{})};
    seedFromFarField(leaves);
    flood(leaves);
    reachSkin(leaves);
    map.sealed.resize(map.origins.size());
    map.firstInside.resize(map.origins.size());
    for (std::size_t i = 0; i < map.origins.size(); ++i) {
        for (std::size_t x = 0; x < kDim; ++x)
            map.sealed[i][x] = map.outside[i][x] & ~leaves.reached[i][x];
        map.firstInside[i] = (map.outside[i][0] & 1u) == 0 || (map.sealed[i][0] & 1u) != 0;
    }
    // Sight goes on from there through the channels the far field was
    // refused.
    Leaves sight{map, map.outside, std::move(leaves.reached)};
    seedFromFarField(sight);
    flood(sight);
    map.openings = openingsOf(map, sight.reached);
    // What the level set needs from here on is the sealed voxels.
    map.open = {};
    map.outside = {};
}

}  // namespace kxrun::surface
