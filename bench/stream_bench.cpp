// What writing the PLY costs kxrun as a whole: the real binary at a large
// gridsize run three ways in turn each iteration (no output, a fresh PLY,
// a PLY replacing the one before), so that the ratios compare runs made
// under the same load. The PLY streams while the node expands, so the goal
// is a run with -o at most 1.2x the run without, and a peak resident set
// of at most 640 MiB.
#include "kxrun_process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

void BM_KxrunWithAndWithoutPly(benchmark::State& state)
{
    const std::string grid = "gridsize=" + std::to_string(state.range(0));
    const std::string ply =
        (std::filesystem::temp_directory_path() / "kxrun_stream_bench.ply").string();
    double none = 0.0, fresh = 0.0, replace = 0.0, peak = 0.0, none_peak = 0.0;
    for (auto _ : state) {
        std::remove(ply.c_str());
        const KxrunCost a = runKxrun({"mandelbulb", grid});
        const KxrunCost b = runKxrun({"mandelbulb", grid, "-o", ply});
        const KxrunCost c = runKxrun({"mandelbulb", grid, "-o", ply});
        if (!a.ok || !b.ok || !c.ok) {
            state.SkipWithError("kxrun failed");
            break;
        }
        state.SetIterationTime(b.seconds);
        none += a.seconds;
        fresh += b.seconds;
        replace += c.seconds;
        peak = std::max({peak, b.peak_mib, c.peak_mib});
        none_peak = std::max(none_peak, a.peak_mib);
    }
    std::remove(ply.c_str());
    const double n = static_cast<double>(state.iterations());
    state.counters["none_s"] = none / n;
    state.counters["fresh_s"] = fresh / n;
    state.counters["replace_s"] = replace / n;
    state.counters["fresh_ratio"] = fresh / none;      // goal: at most 1.2
    state.counters["replace_ratio"] = replace / none;  // goal: at most 1.2
    state.counters["peak_MiB"] = peak;                 // goal: at most 640
    // The expansion's own share of the peak: what the run without output
    // holds at its most.
    state.counters["none_peak_MiB"] = none_peak;
}
BENCHMARK(BM_KxrunWithAndWithoutPly)
    ->ArgName("gridsize")
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7);

}  // namespace
