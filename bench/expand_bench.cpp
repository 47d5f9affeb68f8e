// Whole nodes expanded through the host: the default node on one thread,
// serially with the node's workers, and with as many chunks at once as the
// machine has cores; larger grids on every core against one core's rate
// and for a range of job counts; a million mostly empty chunks.
#include "bench_support.h"
#include "platform.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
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
