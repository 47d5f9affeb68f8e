// The surface outputs against the expansion that feeds them: level set,
// mesh and the three writers for the default node, and the shell test with
// an STL at larger grid sizes. Chunks are rasterised as they come and their
// nodes freed, as kxrun will do. Peak memory is reported per run.
#include "bench_support.h"
#include "level_set.hpp"
#include "mesh_encode.hpp"
#include "platform/platform.hpp"
#include "shell.hpp"
#include "vdb_encode.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

kxrun::PointBlock blockOf(const kx::NodePtr& node)
{
    const auto* points = node->getArray("points");
    return {points->vectors(), points->count(), node->getFlt("radius")};
}

std::FILE* sink()
{
    std::FILE* f = std::fopen("/dev/null", "wb");
    if (f == nullptr)
        std::abort();
    return f;
}

// Default node: every surface output from points already expanded.
void BM_DefaultNodeSurfaceOutputs(benchmark::State& state)
{
    const kx::ExpandResult expanded = expandMandelbulb(200, 8, 15);
    kxrun::PointCloud cloud;
    for (const kx::NodePtr& n : expanded.nodes)
        if (n && n->getArray("points"))
            cloud.push_back(blockOf(n));
    std::size_t triangles = 0;
    for (auto _ : state) {
        kxrun::surface::LevelSetBuilder builder;
        for (const kxrun::PointBlock& b : cloud)
            builder.add(b);
        const auto grid = builder.finish();
        const auto mesh = kxrun::surface::meshSurface(*grid);
        std::vector<openvdb::Vec3f> normals;
        for (const kxrun::PointBlock& b : cloud) {
            const auto n = kxrun::surface::surfaceNormals(*grid, b.points, b.count);
            normals.insert(normals.end(), n.begin(), n.end());
        }
        std::FILE* out = sink();
        std::string error;
        benchmark::DoNotOptimize(kxrun::surface::writeObj(out, mesh));
        benchmark::DoNotOptimize(kxrun::surface::writeStl(out, mesh));
        benchmark::DoNotOptimize(kxrun::surface::writeVdb(out, *grid, cloud, normals, error));
        std::fclose(out);
        triangles = mesh.triangles.size();
    }
    state.counters["points"] = double(pointCount(expanded));
    state.counters["triangles"] = double(triangles);
    state.counters["peak_MiB"] = double(kxrun::peakMemoryBytes()) / (1 << 20);
}
BENCHMARK(BM_DefaultNodeSurfaceOutputs)->Unit(benchmark::kMillisecond)->UseRealTime();

// Expansion, level set chunk by chunk, shell test and STL at a grid size.
void BM_ShellAndStl(benchmark::State& state)
{
    const auto gridsize = static_cast<int32_t>(state.range(0));
    std::size_t kept = 0, triangles = 0;
    for (auto _ : state) {
        const kx::ExpandResult expanded = expandMandelbulb(gridsize, 8, 15);
        kxrun::surface::LevelSetBuilder builder;
        for (const kx::NodePtr& n : expanded.nodes)
            if (n && n->getArray("points"))
                builder.add(blockOf(n));
        const auto grid = builder.finish();
        kept = 0;
        for (const kx::NodePtr& n : expanded.nodes)
            if (n && n->getArray("points"))
                kept +=
                    kxrun::surface::shellPoints(*grid, builder.openings().get(), blockOf(n)).size();
        const auto mesh = kxrun::surface::meshSurface(*grid);
        std::FILE* out = sink();
        benchmark::DoNotOptimize(kxrun::surface::writeStl(out, mesh));
        std::fclose(out);
        triangles = mesh.triangles.size();
    }
    state.counters["kept"] = double(kept);
    state.counters["triangles"] = double(triangles);
    state.counters["peak_MiB"] = double(kxrun::peakMemoryBytes()) / (1 << 20);
}
BENCHMARK(BM_ShellAndStl)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
