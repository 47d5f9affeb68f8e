// What kxrun's outputs cost next to the expansion that produces them: the
// mandelbulb node at gridsize 200 and 400 expanded through the host with
// every core (kxrun's default), then written as PLY and drawn as a
// 1024x1024 PNG preview. Each phase is timed on its own; the counters give
// each output's cost as a share of the expansion.
#include "bench_support.h"
#include "io/png_io.hpp"
#include "platform/platform.hpp"
#include "preview/preview.hpp"
#include "writers/ply_writer.hpp"

#include <kx/host.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

kx::ExpandResult expandNode(int gridsize, kxrun::PointCloud& cloud)
{
    // kxrun's defaults: the node's own 8 workers per chunk, every core.
    kx::ExpandResult result = expandMandelbulb(gridsize, 8, kxrun::hardwareThreads());
    cloud.clear();
    for (const kx::NodePtr& out : result.nodes) {
        if (!out || out->getArray("points") == nullptr)
            continue;
        const kx::Array* a = out->getArray("points");
        cloud.push_back({a->vectors(), a->count(), out->getFlt("radius")});
    }
    return result;
}

void BM_ExpandAndExport(benchmark::State& state)
{
    const int gridsize = static_cast<int>(state.range(0));
    const std::string dir = std::filesystem::temp_directory_path().string();
    const std::string ply = dir + "/kxrun_export_bench.ply";
    const std::string png = dir + "/kxrun_export_bench.png";
    double expand_s = 0.0, ply_s = 0.0, preview_s = 0.0, draw_s = 0.0;
    std::size_t points = 0;
    for (auto _ : state) {
        kxrun::PointCloud cloud;
        auto t0 = Clock::now();
        kx::ExpandResult result = expandNode(gridsize, cloud);
        const double e = seconds(t0);

        std::string error;
        t0 = Clock::now();
        if (!kxrun::writePlyFile(ply, {"node_type mandelbulb"}, cloud, error))
            state.SkipWithError(error.c_str());
        const double p = seconds(t0);

        t0 = Clock::now();
        // As kxrun does it: one set of threads for drawing and compressing.
        kxrun::WorkerPool pool(kxrun::hardwareThreads());
        const kxrun::Image image = kxrun::renderPreview(cloud, kxrun::PreviewSettings{}, pool);
        draw_s += seconds(t0);
        if (!kxrun::writePngFile(png, image, error, pool))
            state.SkipWithError(error.c_str());
        const double v = seconds(t0);

        state.SetIterationTime(e + p + v);
        expand_s += e;
        ply_s += p;
        preview_s += v;
        points = kxrun::pointCount(cloud);
    }
    std::remove(ply.c_str());
    std::remove(png.c_str());
    const double n = static_cast<double>(state.iterations());
    state.counters["points"] = static_cast<double>(points);
    state.counters["expand_ms"] = 1e3 * expand_s / n;
    state.counters["ply_ms"] = 1e3 * ply_s / n;
    state.counters["preview_ms"] = 1e3 * preview_s / n;
    state.counters["of_which_png_ms"] = 1e3 * (preview_s - draw_s) / n;
    state.counters["ply_share"] = ply_s / expand_s;          // goal: below 0.10
    state.counters["preview_share"] = preview_s / expand_s;  // goal: below 0.25
}
BENCHMARK(BM_ExpandAndExport)
    ->ArgName("gridsize")
    ->Arg(200)
    ->Arg(400)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

}  // namespace
