// The level set's nearest-crossing search against the voxel-by-voxel search
// it replaced, over every leaf near the surface of a gridsize-400 node. The
// crossings are those of the finished level set's zero crossing, found per
// leaf as the level set finds them on its raster; the reach is the band the
// level set uses inside. One thread, so the ratio does not depend on load.
#include "bench_support.h"
#include "crossing_distance.hpp"
#include "level_set.hpp"
#include "reference_nearest.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace {

using kxrun::surface::CrossingIndex;
using kxrun::surface::FloatLeaf;
using kxrun::surface::kLeafDim;

struct Workload {
    // leafOf maps a leaf's key to the position of its crossings in samples.
    CrossingIndex index;
    std::vector<openvdb::Coord> leaves;  // the leaves the level set fills
    float reach = 0.0f;
    std::size_t crossings = 0;
};

// Collects the points where the level set changes sign between a voxel of this leaf and one of its
// six face neighbours, in index coordinates. Only the non-negative side of a pair records the
// crossing, so a pair that straddles two leaves is counted once, in the leaf of its non-negative
// voxel.
kxrun::surface::Samples crossingsOf(const FloatLeaf& leaf, const openvdb::FloatTree& tree)
{
    static const std::array<openvdb::Coord, 6> steps{
        openvdb::Coord(1, 0, 0),  openvdb::Coord(-1, 0, 0), openvdb::Coord(0, 1, 0),
        openvdb::Coord(0, -1, 0), openvdb::Coord(0, 0, 1),  openvdb::Coord(0, 0, -1)};
    // Reads through the whole tree, because a border voxel's neighbour lies in another leaf.
    const openvdb::tree::ValueAccessor<const openvdb::FloatTree> values(tree);
    kxrun::surface::Samples samples;
    for (auto it = leaf.cbeginValueAll(); it; ++it) {
        const float va = *it;
        if (va < 0.0f)
            continue;
        for (const openvdb::Coord& step : steps) {
            const float vb = values.getValue(it.getCoord() + step);
            // Linear interpolation to the zero: va = 1 and vb = -3 put the crossing 1 / 4 of the
            // way along the step. With va >= 0 and vb < 0 the divisor is always positive; va = 0
            // gives the voxel's own position.
            if (vb < 0.0f)
                samples.push_back(it.getCoord().asVec3s() + step.asVec3s() * (va / (va - vb)));
        }
    }
    return samples;
}

Workload makeWorkload(int32_t gridsize)
{
    // The 15 jobs affect only the set-up, which is not timed.
    const kx::ExpandResult expanded = expandMandelbulb(gridsize, 8, 15);
    kxrun::surface::LevelSetBuilder builder;
    float radius = 0.0f;
    for (const kx::NodePtr& n : expanded.nodes)
        if (n && n->getArray("points")) {
            const auto* points = n->getArray("points");
            radius = std::max(radius, n->getFlt("radius"));
            builder.add({points->vectors(), points->count(), n->getFlt("radius")});
        }
    const float voxel = builder.voxelSize();
    const auto grid = builder.finish();
    Workload w;
    w.reach = kxrun::surface::interiorBandVoxels(radius, voxel);
    // The reach rounded up to whole leaves, so that stepping by kLeafDim lands on leaf origins.
    // With leaves of 8, a reach of 9.5 becomes 10, then 17 / 8 * 8 = 16: two leaves each way.
    const int r = (int(std::ceil(w.reach)) + kLeafDim - 1) / kLeafDim * kLeafDim;
    // Neighbourhoods of nearby leaves overlap; keying by leaf keeps each target once, and the
    // ordered map fixes the order in which they are searched.
    std::map<std::uint64_t, openvdb::Coord> targets;
    for (auto leaf = grid->tree().cbeginLeaf(); leaf; ++leaf) {
        auto samples = crossingsOf(*leaf, grid->tree());
        if (samples.empty())
            continue;
        const openvdb::Coord o = leaf->origin();
        for (int x = -r; x <= r; x += kLeafDim)
            for (int y = -r; y <= r; y += kLeafDim)
                for (int z = -r; z <= r; z += kLeafDim)
                    targets.emplace(kxrun::surface::leafKey(o.offsetBy(x, y, z)),
                                    o.offsetBy(x, y, z));
        w.crossings += samples.size();
        // The size before the push is the position the samples are about to take, so this must
        // come before the push_back.
        w.index.leafOf.emplace(kxrun::surface::leafKey(o), w.index.samples.size());
        w.index.samples.push_back(std::move(samples));
    }
    for (const auto& entry : targets)
        w.leaves.push_back(entry.second);
    return w;
}

// Built on the first call and then shared, so both searches run on the same crossings and leaves.
const Workload& workload400()
{
    static const Workload w = makeWorkload(400);
    return w;
}

template <typename Search>
void runSearch(benchmark::State& state, Search search)
{
    // Fetched ahead of the loop to keep building the workload out of the timing.
    const Workload& w = workload400();
    for (auto _ : state) {
        float sum = 0.0f;
        // One value from each leaf's result goes into the sum, which keeps the searches from being
        // optimised away.
        for (const openvdb::Coord& origin : w.leaves)
            sum += search(origin, w.index, w.reach)[FloatLeaf::SIZE / 2];
        benchmark::DoNotOptimize(sum);
    }
    state.counters["crossings"] = double(w.crossings);
    state.counters["leaves"] = double(w.leaves.size());
    state.counters["reach"] = double(w.reach);
}

// The fastest code this processor runs, then the portable one.
void BM_NearestCrossings(benchmark::State& state)
{
    const auto code = kxrun::surface::RowCode(state.range(0));
    if (!kxrun::surface::rowCodeAvailable(code)) {
        state.SkipWithError("this processor cannot run that code");
        return;
    }
    // Binds the chosen code, leaving the three arguments that runSearch passes to either search.
    runSearch(state, [code](const openvdb::Coord& origin, const CrossingIndex& index, float reach) {
        return kxrun::surface::nearestCrossings(origin, index, reach, code);
    });
}
BENCHMARK(BM_NearestCrossings)
    ->Arg(int(kxrun::surface::RowCode::Automatic))
    ->Arg(int(kxrun::surface::RowCode::Portable))
    ->ArgName("code")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_NearestCrossingsVoxelByVoxel(benchmark::State& state)
{
    runSearch(state, surface_test::referenceNearestCrossings);
}
BENCHMARK(BM_NearestCrossingsVoxelByVoxel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
