// Whole nodes expanded through the host: the default node on one thread,
// serially with the node's workers, and with as many chunks at once as the
// machine has cores; larger grids on every core against one core's rate
// and for a range of job counts; the default settings on every core against
// fine chunks and one-core copies side by side; a million mostly empty
// chunks.
#include "bench_support.h"
#include "platform/platform.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

void BM_ExpandDefaultNode(benchmark::State& state)
{
    const int jobs = (int)state.range(0);
    const int threads = (int)state.range(1);
    uint64_t points = 0;
    for (auto _ : state) {
        const kx::ExpandResult result = expandMandelbulb(200, threads, jobs);
        points = pointCount(result);
        benchmark::DoNotOptimize(result.nodes.data());
    }
    state.counters["jobs"] = jobs;
    state.counters["threads"] = threads;
    state.counters["points"] = (double)points;
    state.counters["point_MiB"] = (double)points * sizeof(KtVector) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = (double)kxrun::peakMemoryBytes() / (1024.0 * 1024.0);
    state.counters["samples/s"] =
        benchmark::Counter(200.0 * 200.0 * 200.0, benchmark::Counter::kIsIterationInvariantRate);
}
// {jobs, threads per chunk}: one thread in all, the serial host with the
// node's 8 workers per chunk, and chunks expanded concurrently on every core.
BENCHMARK(BM_ExpandDefaultNode)
    ->ArgNames({"jobs", "threads"})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Args({kxrun::hardwareThreads(), 8})
    ->Args({kxrun::hardwareThreads(), 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// {gridsize, jobs, threads per chunk}: one core's rate (jobs 1, threads 1)
// against every core (jobs = cores) at gridsize 600; samples/s compares them.
void BM_ExpandGrid(benchmark::State& state)
{
    const int32_t grid = (int32_t)state.range(0);
    const int jobs = (int)state.range(1);
    const int32_t threads = (int32_t)state.range(2);
    double release_seconds = 0.0;
    for (auto _ : state) {
        auto result = std::make_unique<kx::ExpandResult>(expandMandelbulb(grid, threads, jobs));
        benchmark::DoNotOptimize(result->nodes.data());
        // Freeing the nodes is part of the time, on the calling thread
        // whatever the jobs, so it is shown apart too.
        const auto t0 = std::chrono::steady_clock::now();
        result.reset();
        release_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["samples/s"] = benchmark::Counter((double)grid * grid * grid,
                                                     benchmark::Counter::kIsIterationInvariantRate);
    state.counters["release_ms"] =
        benchmark::Counter(release_seconds * 1e3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ExpandGrid)
    ->ArgNames({"grid", "jobs", "threads"})
    ->Args({600, 1, 1})
    ->Args({600, kxrun::hardwareThreads(), 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One-core expansions of a grid side by side, one thread and one node each,
// all started at once; how long each took, shortest first.
std::vector<double> expandSideBySide(int32_t grid, int copies)
{
    kxrun::StdoutSilencer quiet(true);
    std::vector<kx::NodePtr> nodes;
    for (int c = 0; c < copies; ++c)
        nodes.push_back(mandelbulbNode(grid, 1));
    std::vector<double> seconds((size_t)copies);
    std::vector<std::thread> runs;
    for (int c = 0; c < copies; ++c) {
        runs.emplace_back([&nodes, &seconds, c] {
            const auto t0 = std::chrono::steady_clock::now();
            kx::ExpandOptions options;
            options.jobs = 1;
            // Each chunk's node is freed as it arrives, so that a copy per
            // core of a large grid fits in memory.
            options.on_node = [](int, kx::NodePtr) {};
            const kx::ExpandResult result = kx::expand(*nodes[(size_t)c], options);
            benchmark::DoNotOptimize(result.nodes.data());
            seconds[(size_t)c] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        });
    }
    for (std::thread& run : runs)
        run.join();
    std::sort(seconds.begin(), seconds.end());
    return seconds;
}

// The machine's own limit for the all-core case above, in the same run: as
// many one-core expansions side by side as there are cores. On a virtual
// machine whose host is busy, fifteen cores are not always fifteen times
// one core; the all-core case's samples/s against median_samples/s here
// (every core's rate while all of them run, from the median copy) tells
// our overhead from the machine's. The time is the slowest copy's.
void BM_ExpandGridSideBySide(benchmark::State& state)
{
    const int32_t grid = (int32_t)state.range(0);
    const int copies = kxrun::hardwareThreads();
    double fastest = 0.0;
    double median = 0.0;
    for (auto _ : state) {
        const std::vector<double> seconds = expandSideBySide(grid, copies);
        fastest += seconds.front();
        median += seconds[seconds.size() / 2];
    }
    const double samples = (double)copies * grid * grid * grid;
    const double iterations = (double)state.iterations();
    state.counters["copies"] = copies;
    state.counters["fastest_ms"] = fastest * 1e3 / iterations;
    state.counters["median_ms"] = median * 1e3 / iterations;
    state.counters["samples/s"] =
        benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["median_samples/s"] = samples * iterations / median;
}
BENCHMARK(BM_ExpandGridSideBySide)
    ->ArgNames({"grid"})
    ->Arg(600)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One expansion of a node on `jobs` chunks at once, each chunk's node freed
// as it arrives, as kxrun does once it has written it; its seconds.
double expandStreamed(kx::Node& node, int jobs)
{
    kx::ExpandOptions options;
    options.jobs = jobs;
    options.on_node = [](int, kx::NodePtr) {};
    const auto t0 = std::chrono::steady_clock::now();
    const kx::ExpandResult result = kx::expand(node, options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!result.ok)
        std::abort();
    return seconds;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The default node's settings (30 chunks of 8 threads) on every core,
// against the same grid in one-slice chunks of one thread each, and against
// one one-core copy per core side by side, all in each iteration, so that
// the ratios compare runs under the same load. The ratios are of samples a
// second: default_vs_fine against the fine chunks, default_vs_side against
// the copies' rate (from their median copy), default_vs_slowest against
// the slowest copy's.
void BM_AllCoresAgainstOneCore(benchmark::State& state)
{
    const int32_t grid = (int32_t)state.range(0);
    const int cores = kxrun::hardwareThreads();
    kx::NodePtr coarse = mandelbulbNode(grid, 8);
    kx::NodePtr fine = mandelbulbNode(grid, 1);
    fine->setInt("chunks", grid);
    std::vector<double> coarse_s, fine_s, side_s, slowest_s;
    for (auto _ : state) {
        {
            kxrun::StdoutSilencer quiet(true);
            coarse_s.push_back(expandStreamed(*coarse, cores));
            fine_s.push_back(expandStreamed(*fine, cores));
        }
        const std::vector<double> copies = expandSideBySide(grid, cores);
        side_s.push_back(copies[copies.size() / 2]);
        slowest_s.push_back(copies.back());
    }
    const double c = median(coarse_s);
    state.counters["default_ms"] = c * 1e3;
    state.counters["fine_ms"] = median(fine_s) * 1e3;
    state.counters["side_median_ms"] = median(side_s) * 1e3;
    state.counters["side_slowest_ms"] = median(slowest_s) * 1e3;
    // One copy per core does `cores` grids in its time; the default node one.
    state.counters["default_vs_fine"] = median(fine_s) / c;
    state.counters["default_vs_side"] = median(side_s) / (cores * c);
    state.counters["default_vs_slowest"] = median(slowest_s) / (cores * c);
}
BENCHMARK(BM_AllCoresAgainstOneCore)
    ->ArgNames({"grid"})
    ->Arg(600)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// More jobs must never be slower than fewer: the node's 8 threads per chunk
// with 1 to all cores' chunks at once.
void jobCounts(benchmark::internal::Benchmark* b)
{
    std::vector<int> jobs{1, 2, 4, 8};
    if (kxrun::hardwareThreads() > 8)
        jobs.push_back(kxrun::hardwareThreads());
    for (int grid : {200, 400, 600})
        for (int j : jobs)
            b->Args({grid, j, 8});
}
BENCHMARK(BM_ExpandGrid)->Apply(jobCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

// A million chunks of a 10-slice grid: all but ten are empty, so this is the
// cost of a chunk's bookkeeping and texts, serially and on every core.
void BM_ExpandMillionChunks(benchmark::State& state)
{
    const int jobs = (int)state.range(0);
    for (auto _ : state) {
        kx::NodePtr node = kx::createNode(benchMandelbulbType().name());
        node->setInt("gridsize", 10);
        node->setInt("chunks", 1000000);
        kx::ExpandOptions options;
        options.jobs = jobs;
        kxrun::StdoutSilencer quiet(true);
        const kx::ExpandResult result = kx::expand(*node, options);
        benchmark::DoNotOptimize(result.nodes.data());
    }
}
BENCHMARK(BM_ExpandMillionChunks)
    ->ArgNames({"jobs"})
    ->Arg(1)
    ->Arg(kxrun::hardwareThreads())
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
