// The default node's 1024x1024 preview as kxrun makes it: threads started,
// the picture drawn, the PNG written. The node is expanded once; only the
// picture is timed. BM_PreviewAgainstBefore alternates the renderer with
// the one it replaced, iteration by iteration, so that both see the same
// load on a shared machine, and reports the medians and their ratio
// (the one it replaced: the renderer before anti-aliasing and the colours
// by rank).
#include "bench_support.h"
#include "io/png_io.hpp"
#include "platform/platform.hpp"
#include "preview/preview.hpp"
#include "preview/preview_png.hpp"
#include "reference_preview.hpp"

#include <kx/host.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The default node's points, expanded once for every benchmark.
const kxrun::PointCloud& defaultCloud()
{
    static const kx::ExpandResult result = expandMandelbulb(200, 8, kxrun::hardwareThreads());
    static const kxrun::PointCloud cloud = [] {
        kxrun::PointCloud c;
        for (const kx::NodePtr& out : result.nodes) {
            const kx::Array* a = out ? out->getArray("points") : nullptr;
            if (a != nullptr)
                c.push_back({a->vectors(), a->count(), out->getFlt("radius")});
        }
        return c;
    }();
    return cloud;
}

std::string picturePath()
{
    return (std::filesystem::temp_directory_path() / "kxrun_preview_bench.png").string();
}

// Seconds for one picture as kxrun makes it: threads started, the picture
// drawn and written.
// The threads of a picture: state.range(0), or the machine's cores for 0.
int threadsOf(const benchmark::State& state)
{
    return state.range(0) > 0 ? static_cast<int>(state.range(0)) : kxrun::hardwareThreads();
}

template <typename Write>
double timePicture(Write write, benchmark::State& state)
{
    const auto t0 = Clock::now();
    kxrun::WorkerPool pool(threadsOf(state));
    std::string error;
    if (!write(pool, error))
        state.SkipWithError(error.c_str());
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Today's way: each piece compressed as soon as its rows are shaded.
bool writeNow(kxrun::WorkerPool& pool, std::string& error)
{
    return kxrun::writePreviewPng(picturePath(), defaultCloud(), kxrun::PreviewSettings{}, {}, pool,
                                  error);
}

// The renderer this replaced, then the PNG written as it was.
bool writeBefore(kxrun::WorkerPool& pool, std::string& error)
{
    const kxrun::Image image = kxrun_reference::renderPreview(defaultCloud(), 1024, 1024, pool);
    return kxrun::writePngFile(picturePath(), image, error, pool);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

void BM_Preview(benchmark::State& state)
{
    defaultCloud();
    for (auto _ : state)
        state.SetIterationTime(timePicture(writeNow, state));
    std::remove(picturePath().c_str());
    state.counters["points"] = static_cast<double>(kxrun::pointCount(defaultCloud()));
}
BENCHMARK(BM_Preview)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

void BM_PreviewAgainstBefore(benchmark::State& state)
{
    defaultCloud();
    std::vector<double> now, before;
    for (auto _ : state) {
        const double b = timePicture(writeBefore, state);
        const double n = timePicture(writeNow, state);
        before.push_back(b);
        now.push_back(n);
        state.SetIterationTime(n);
    }
    std::remove(picturePath().c_str());
    const double m_now = median(now), m_before = median(before);
    state.counters["now_median_ms"] = 1e3 * m_now;
    state.counters["before_median_ms"] = 1e3 * m_before;
    state.counters["now_over_before"] = m_before > 0.0 ? m_now / m_before : 0.0;
}
// On every core (0) and on one, where a loaded machine's scheduling counts
// for less.
BENCHMARK(BM_PreviewAgainstBefore)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(3.0);

}  // namespace
