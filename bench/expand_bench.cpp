// The whole default node expanded through the host: on one thread, serially
// with the node's workers, and with as many chunks at once as the machine
// has cores.
#include "bench_support.h"
#include "platform.hpp"

#include <benchmark/benchmark.h>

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

}  // namespace
