// Throughput of the slice sampler on one thread, against a plain loop with
// the same rule, on a band of slices through the middle of the default grid.
#include "default_node.h"
#include "platform/platform.hpp"
#include "reference_sampler.h"
#include "sampler.h"
#include "settings.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int32_t kFirstSlice = 90;
constexpr int32_t kEndSlice = 110;

void useDefaults(Settings& s)
{
    using namespace default_node;
    s.UI_gridsize = kGridsize;
    s.UI_max_iter = kMaxIter;
    s.UI_power = kPower;
    s.UI_orbitthresh = kOrbitthresh * kOrbitthresh;
    s.UI_julia = kJulia;
    s.UI_Cval = kCval;
}

// Samples and map iterations of the band, counted once by the plain loop.
void setRates(benchmark::State& state, uint64_t iterations)
{
    const double samples = double(kEndSlice - kFirstSlice) * 200.0 * 200.0;
    state.counters["samples/s"] =
        benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["iterations/s"] =
        benchmark::Counter((double)iterations, benchmark::Counter::kIsIterationInvariantRate);
}

uint64_t bandIterations()
{
    static const uint64_t count = [] {
        uint64_t n = 0;
        referencePoints(ReferenceSettings{}, kFirstSlice, kEndSlice, &n);
        return n;
    }();
    return count;
}

void BM_FillList(benchmark::State& state)
{
    Settings settings;
    useDefaults(settings);
    size_t kept = 0;
    for (auto _ : state) {
        PointList out;
        {
            kxrun::StdoutSilencer quiet(true);
            fillList(settings, kFirstSlice, kEndSlice, 0, out);
        }
        kept = out.size();
        benchmark::DoNotOptimize(kept);
    }
    state.counters["points"] = (double)kept;
    setRates(state, bandIterations());
}
BENCHMARK(BM_FillList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainLoop(benchmark::State& state)
{
    size_t kept = 0;
    for (auto _ : state) {
        std::vector<KtVector> out = referencePoints(ReferenceSettings{}, kFirstSlice, kEndSlice);
        kept = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["points"] = (double)kept;
    setRates(state, bandIterations());
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
