// The sphere raster against OpenVDB's particle raster on the same spheres
// and region: a whole node at gridsize 400 and 600, points expanded once per
// size, at the default voxel (a third of the diameter) and a band of three
// voxels; and the raster of gridsize 600 in slabs. Peak memory is the process's so far; run one
// case alone
// (--benchmark_filter) to read its own.
#include "bench_support.h"
#include "level_set.hpp"
#include "platform/platform.hpp"
#include "sphere_raster.hpp"

#include <benchmark/benchmark.h>
#include <openvdb/tools/ParticlesToLevelSet.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace {

constexpr float kBand = 3.0f;

struct Node {
    kx::ExpandResult expanded;
    kxrun::PointCloud cloud;
    double dx = 0.0;
};

const Node& nodeOf(int32_t gridsize)
{
    static std::map<int32_t, Node> nodes;
    Node& node = nodes[gridsize];
    if (node.cloud.empty()) {
        node.expanded = expandMandelbulb(gridsize, 8, 15);
        for (const kx::NodePtr& n : node.expanded.nodes)
            if (n && n->getArray("points")) {
                const auto* points = n->getArray("points");
                node.cloud.push_back({points->vectors(), points->count(), n->getFlt("radius")});
            }
        node.dx = double(kxrun::surface::defaultVoxelSize(node.cloud.front().radius));
    }
    return node;
}

class BlockParticles {
public:
    using PosType = openvdb::Vec3R;
    explicit BlockParticles(const kxrun::PointBlock& block) : block_(block) {}
    std::size_t size() const { return block_.count; }
    void getPos(std::size_t n, openvdb::Vec3R& xyz) const
    {
        const KtVector& p = block_.points[n];
        xyz = openvdb::Vec3R(p.x, p.y, p.z);
    }

private:
    const kxrun::PointBlock& block_;
};

void report(benchmark::State& state, const Node& node, const openvdb::FloatTree& tree)
{
    state.counters["points"] = double(kxrun::pointCount(node.cloud));
    state.counters["active_voxels"] = double(tree.activeVoxelCount());
    state.counters["peak_MiB"] = double(kxrun::peakMemoryBytes()) / (1 << 20);
}

void BM_SphereRaster(benchmark::State& state)
{
    const Node& node = nodeOf(static_cast<int32_t>(state.range(0)));
    openvdb::FloatTree::Ptr tree;
    for (auto _ : state) {
        tree.reset();
        tree = kxrun::surface::rasteriseSpheres(node.cloud, node.dx, kBand, -(1 << 24), 1 << 24);
    }
    report(state, node, *tree);
}

// The same node in slabs of 64 voxels along x, each passed the whole cloud
// and freed after, as a surface built slab by slab calls it.
void BM_SphereRasterInSlabs(benchmark::State& state)
{
    const Node& node = nodeOf(static_cast<int32_t>(state.range(0)));
    float lo = 0.0f, hi = 0.0f;
    for (const kxrun::PointBlock& b : node.cloud)
        for (std::size_t i = 0; i < b.count; ++i) {
            lo = std::min(lo, b.points[i].x);
            hi = std::max(hi, b.points[i].x);
        }
    constexpr int kSlab = 64;
    const int first = (int(std::floor(double(lo) / node.dx)) / kSlab - 1) * kSlab;
    const int last = (int(std::ceil(double(hi) / node.dx)) / kSlab + 1) * kSlab;
    openvdb::Index64 active = 0;
    for (auto _ : state) {
        active = 0;
        for (int x = first; x < last; x += kSlab)
            active += kxrun::surface::rasteriseSpheres(node.cloud, node.dx, kBand, x, x + kSlab)
                          ->activeVoxelCount();
    }
    state.counters["points"] = double(kxrun::pointCount(node.cloud));
    state.counters["active_voxels"] = double(active);
    state.counters["slabs"] = double((last - first) / kSlab);
    state.counters["peak_MiB"] = double(kxrun::peakMemoryBytes()) / (1 << 20);
}

// As kxrun's level set drives it: each node's block in turn into one grid.
void BM_ParticlesToLevelSet(benchmark::State& state)
{
    openvdb::initialize();
    const Node& node = nodeOf(static_cast<int32_t>(state.range(0)));
    openvdb::FloatGrid::Ptr grid;
    for (auto _ : state) {
        grid.reset();
        grid = openvdb::createLevelSet<openvdb::FloatGrid>(node.dx, kBand);
        for (const kxrun::PointBlock& b : node.cloud) {
            openvdb::tools::ParticlesToLevelSet<openvdb::FloatGrid> raster(*grid);
            raster.setRmin(0.0);
            raster.setRmax(std::numeric_limits<openvdb::Real>::max());
            raster.rasterizeSpheres(BlockParticles(b), b.radius);
            raster.finalize(true);
        }
    }
    report(state, node, grid->tree());
}

BENCHMARK(BM_SphereRaster)
    ->Arg(400)
    ->Arg(600)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_SphereRasterInSlabs)
    ->Arg(600)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_ParticlesToLevelSet)
    ->Arg(400)
    ->Arg(600)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
