// The integer-power kernel's builds against the C-library rule on one core,
// on the band of slices through the middle of the default grid; and whole
// nodes expanded through the host on every core.
//
// Compare the rates of one run: the machine is shared, so only ratios
// taken together mean much.
#include "bench_support.h"
#include "default_node.h"
#include "fast_kernel.h"
#include "lane_limit.h"
#include "platform/platform.hpp"
#include "reference_sampler.h"
#include "sampler.h"
#include "settings.h"

#include <benchmark/benchmark.h>

#include <map>
#include <utility>
#include <vector>

namespace {

constexpr int32_t kGrid = 200;
constexpr int32_t kFirstSlice = 90;
constexpr int32_t kEndSlice = 110;

SampleRule bandRule(float power)
{
    using namespace default_node;
    return SampleRule{kMaxIter, power, kOrbitthresh * kOrbitthresh, kJulia, kCval};
}

std::vector<float> gridAxis()
{
    std::vector<float> axis;
    for (int32_t k = 0; k < kGrid; ++k)
        axis.push_back(gridCoordinate(k, 1.0f / (float)kGrid));
    return axis;
}

// The band through one kernel: the C-library rule as sampleRow runs it in
// a build without the option, or the integer-power kernel on its current
// build. Adds the map iterations run to *iterations when given.
size_t sampleBand(const SampleRule& rule, bool c_library, uint64_t* iterations = nullptr,
                  int32_t first_slice = kFirstSlice, int32_t end_slice = kEndSlice)
{
    static const std::vector<float> axis = gridAxis();
    PointList out;
    for (int32_t m = first_slice; m < end_slice; ++m) {
        const float x = axis[(size_t)m];
        for (float y : axis) {
            if (c_library) {
                for (float z : axis)
                    if (acceptSample(rule, x, y, z))
                        out.push_back(KtVector{x, y, z});
            } else {
                fastSampleRow(rule, x, y, axis.data(), kGrid, out, iterations);
            }
        }
    }
    const size_t kept = out.size();
    benchmark::DoNotOptimize(kept);
    return kept;
}

// Map iterations of the band, counted once per rule: by the plain
// reference loop for the C-library rule, by the kernel itself otherwise
// (every build runs the same iterations).
uint64_t bandIterations(float power, bool c_library)
{
    static std::map<std::pair<float, bool>, uint64_t> counted;
    auto found = counted.find({power, c_library});
    if (found != counted.end())
        return found->second;
    uint64_t n = 0;
    if (c_library) {
        ReferenceSettings s;
        s.power = power;
        referencePoints(s, kFirstSlice, kEndSlice, &n);
    } else {
        fastKernelForce(FastPath::Scalar);
        sampleBand(bandRule(power), false, &n);
        fastKernelForce(FastPath::Automatic);
    }
    counted[{power, c_library}] = n;
    return n;
}

// Arguments: the power, then 0 for the C-library rule or 1 + a FastPath
// value for a build of the kernel.
void BM_BandOnOneCore(benchmark::State& state)
{
    const float power = (float)state.range(0);
    const bool c_library = state.range(1) == 0;
    const FastPath path = c_library ? FastPath::Automatic : (FastPath)(state.range(1) - 1);
    if (!c_library && !fastPathAvailable(path)) {
        state.SkipWithError("this processor cannot run this build");
        return;
    }
    const uint64_t iterations = bandIterations(power, c_library);
    state.SetLabel(c_library ? "c-library" : fastPathName(path));
    fastKernelForce(path);
    const SampleRule rule = bandRule(power);
    size_t kept = 0;
    for (auto _ : state)
        kept = sampleBand(rule, c_library);
    fastKernelForce(FastPath::Automatic);
    state.counters["points"] = (double)kept;
    state.counters["iterations/s"] =
        benchmark::Counter((double)iterations, benchmark::Counter::kIsIterationInvariantRate);
}

void bandArguments(benchmark::internal::Benchmark* b)
{
    for (int64_t power : {8, 3}) {
        b->Args({power, 0});
        for (FastPath p : {FastPath::Scalar, FastPath::Sse2, FastPath::Avx2, FastPath::Avx512})
            b->Args({power, 1 + (int64_t)p});
    }
}
BENCHMARK(BM_BandOnOneCore)
    ->ArgNames({"power", "kernel"})
    ->Apply(bandArguments)
    ->Unit(benchmark::kMillisecond);

// The whole default grid through the kernel's build on one core, the
// figure the limit loop below bounds: the band above is its busiest part.
// Argument: a FastPath value.
void BM_GridOnOneCore(benchmark::State& state)
{
    const FastPath path = (FastPath)state.range(0);
    if (!fastKernelForce(path)) {
        state.SkipWithError("this processor cannot run this build");
        return;
    }
    state.SetLabel(fastPathName(path));
    const SampleRule rule = bandRule(default_node::kPower);
    uint64_t iterations = 0;
    sampleBand(rule, false, &iterations, 0, kGrid);
    size_t kept = 0;
    for (auto _ : state)
        kept = sampleBand(rule, false, nullptr, 0, kGrid);
    fastKernelForce(FastPath::Automatic);
    state.counters["points"] = (double)kept;
    state.counters["iterations/s"] =
        benchmark::Counter((double)iterations, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GridOnOneCore)
    ->ArgName("kernel")
    ->Arg((int64_t)FastPath::Sse2)
    ->Arg((int64_t)FastPath::Avx2)
    ->Arg((int64_t)FastPath::Avx512)
    ->Unit(benchmark::kMillisecond);

// The same arithmetic as the kernel's step for the default power with
// every lane busy and nothing else: the rate the kernel's band figure
// above is measured against, build by build. Argument: a FastPath value.
void BM_LaneLimit(benchmark::State& state)
{
    const FastPath path = (FastPath)state.range(0);
    if (!fastPathAvailable(path)) {
        state.SkipWithError("this processor cannot run this build");
        return;
    }
    using LimitFn = uint64_t (*)(int32_t, float*);
    LimitFn limit = nullptr;
#if defined(LANE_LIMIT_X86)
    if (path == FastPath::Sse2)
        limit = laneLimitSse2;
#endif
#if defined(LANE_LIMIT_AVX)
    if (path == FastPath::Avx2)
        limit = laneLimitAvx2;
    if (path == FastPath::Avx512)
        limit = laneLimitAvx512;
#endif
    if (limit == nullptr) {
        state.SkipWithError("no limit loop for this build");
        return;
    }
    state.SetLabel(fastPathName(path));
    constexpr int32_t kSteps = 100000;
    uint64_t lane_steps = 0;
    float checksum = 0.0f;
    for (auto _ : state) {
        lane_steps = limit(kSteps, &checksum);
        benchmark::DoNotOptimize(checksum);
    }
    state.counters["iterations/s"] =
        benchmark::Counter((double)lane_steps, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LaneLimit)
    ->ArgName("kernel")
    ->Arg((int64_t)FastPath::Sse2)
    ->Arg((int64_t)FastPath::Avx2)
    ->Arg((int64_t)FastPath::Avx512)
    ->Unit(benchmark::kMillisecond);

// The default node with the given gridsize and threads per chunk, its
// chunks expanded on every core. Peak memory is the process's: run one
// gridsize per process to read it.
void BM_NodeOnAllCores(benchmark::State& state)
{
    const int32_t gridsize = (int32_t)state.range(0);
    const int32_t threads = (int32_t)state.range(1);
    uint64_t points = 0;
    for (auto _ : state) {
        const kx::ExpandResult result =
            expandMandelbulb(gridsize, threads, kxrun::hardwareThreads());
        points = pointCount(result);
        benchmark::DoNotOptimize(result.nodes.data());
    }
    const double point_bytes = (double)points * sizeof(KtVector);
    state.counters["points"] = (double)points;
    state.counters["point_MiB"] = point_bytes / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = (double)kxrun::peakMemoryBytes() / (1024.0 * 1024.0);
    state.counters["rss_budget_MiB"] = (2.0 * point_bytes) / (1024.0 * 1024.0) + 64.0;
    const double samples = (double)gridsize * gridsize * gridsize;
    state.counters["samples/s"] =
        benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_NodeOnAllCores)
    ->ArgNames({"gridsize", "threads"})
    ->Args({200, 8})
    ->Args({200, 1})
    ->Args({1000, 8})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
