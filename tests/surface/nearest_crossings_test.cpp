#include "crossing_distance.hpp"
#include "reference_nearest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

using kxrun::surface::CrossingIndex;
using kxrun::surface::FloatLeaf;
using kxrun::surface::kLeafDim;
using kxrun::surface::RowCode;
using kxrun::surface::Samples;

namespace {

// A fixed sequence (splitmix64), the same on every platform.
class Sequence {
public:
    explicit Sequence(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    int below(int n) { return int(next() % std::uint64_t(n)); }
    float unit() { return float(next() >> 40) / float(1 << 24); }  // [0, 1), 24 bits

private:
    std::uint64_t state_;
};

std::uint32_t bitsOf(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

void addLeaf(CrossingIndex& index, const openvdb::Coord& origin, Samples samples)
{
    index.leafOf.emplace(kxrun::surface::leafKey(origin), index.samples.size());
    index.samples.push_back(std::move(samples));
}

// One coordinate of a crossing in the leaf starting at `lo`, up to a voxel
// past either side as crossings may lie: on a voxel centre, at `reach` from
// one (the edge of a box), on a coarse fraction, or anywhere.
float coordinate(Sequence& seq, int lo, float reach)
{
    const int voxel = lo - 1 + seq.below(kLeafDim + 2);
    switch (seq.below(4)) {
    case 0:
        return float(voxel);
    case 1:
        return float(voxel) + (seq.below(2) ? reach : -reach);
    case 2:
        return float(voxel) + float(seq.below(8)) / 8.0f;
    default:
        return float(voxel) + seq.unit();
    }
}

// Crossings lie on voxel edges: two coordinates on centres, one anywhere;
// one in four is free in all three to try the rounding harder.
openvdb::Vec3f crossing(Sequence& seq, const openvdb::Coord& leaf, float reach)
{
    openvdb::Vec3f p;
    const int free = seq.below(4);
    for (int k = 0; k < 3; ++k)
        p[k] = (free == 3 || free == k) ? coordinate(seq, leaf[std::size_t(k)], reach)
                                        : float(leaf[std::size_t(k)] - 1 + seq.below(kLeafDim + 2));
    return p;
}

// The leaves about `origin` within `reach`, a quarter of them absent and some
// present with no crossings.
CrossingIndex randomIndex(Sequence& seq, const openvdb::Coord& origin, float reach)
{
    CrossingIndex index;
    const int r = (int(std::ceil(reach)) + kLeafDim - 1) / kLeafDim * kLeafDim;
    for (int x = -r; x <= r; x += kLeafDim)
        for (int y = -r; y <= r; y += kLeafDim)
            for (int z = -r; z <= r; z += kLeafDim) {
                if (seq.below(4) == 0)
                    continue;
                const openvdb::Coord leaf = origin.offsetBy(x, y, z);
                Samples samples(std::size_t(seq.below(3) == 0 ? 0 : seq.below(40)));
                for (openvdb::Vec3f& p : samples)
                    p = crossing(seq, leaf, reach);
                addLeaf(index, leaf, std::move(samples));
            }
    return index;
}

}  // namespace

TEST(NearestCrossings, SameBitsAsTheVoxelByVoxelSearch)
{
    const float reaches[] = {0.0f, 0.5f, 1.0f, 1.5f, 2.3f, 3.999f, 4.0f, 4.0001f, 5.7f, 8.0f, 9.5f};
    const openvdb::Coord origins[] = {{0, 0, 0}, {-8, 16, -24}, {800, -1600, 4000}};
    std::vector<RowCode> codes{RowCode::Automatic, RowCode::Portable};
    if (kxrun::surface::rowCodeAvailable(RowCode::Avx2))
        codes.push_back(RowCode::Avx2);
    Sequence seq(12345);
    std::size_t within = 0, voxels = 0;
    for (const float reach : reaches)
        for (const openvdb::Coord& origin : origins)
            for (int trial = 0; trial < 8; ++trial) {
                const CrossingIndex index = randomIndex(seq, origin, reach);
                const auto expected = surface_test::referenceNearestCrossings(origin, index, reach);
                for (const RowCode code : codes) {
                    const auto got = kxrun::surface::nearestCrossings(origin, index, reach, code);
                    const auto n = std::size_t(
                        std::mismatch(got.begin(), got.end(), expected.begin(),
                                      [](float a, float b) { return bitsOf(a) == bitsOf(b); })
                            .first -
                        got.begin());
                    if (n != got.size())
                        ADD_FAILURE() << "code " << int(code) << ", reach " << reach << ", leaf "
                                      << origin << ", trial " << trial << ": voxel " << n << " is "
                                      << got[n] << ", expected " << expected[n];
                }
                for (const float d : expected)
                    within += d < reach * reach;
                voxels += FloatLeaf::SIZE;
            }
    // The comparison means little unless many voxels do find a crossing.
    EXPECT_GT(within, voxels / 4);
}

TEST(NearestCrossings, RefusesBadReachesAndCodeTheProcessorLacks)
{
    CrossingIndex index;
    addLeaf(index, {0, 0, 0}, Samples{{1.0f, 2.0f, 3.5f}});
    for (const float reach : {-1.0f, -1e-30f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity()})
        EXPECT_THROW(kxrun::surface::nearestCrossings({0, 0, 0}, index, reach),
                     std::invalid_argument)
            << reach;
    if (!kxrun::surface::rowCodeAvailable(RowCode::Avx2)) {
        EXPECT_THROW(kxrun::surface::nearestCrossings({0, 0, 0}, index, 4.0f, RowCode::Avx2),
                     std::invalid_argument);
    }
}
