// A large surface through kxrun as a whole: `--shell -o big.stl -o big.ply`
// at a gridsize, the real binary run once per iteration. The goal at
// gridsize 1000 (54.7 M spheres) is under 60 s of wall time and a peak
// resident memory of at most 4 GiB.
#include "kxrun_process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

void BM_KxrunShellStlAndPly(benchmark::State& state)
{
    const std::string grid = "gridsize=" + std::to_string(state.range(0));
    const auto dir = std::filesystem::temp_directory_path();
    const std::string stl = (dir / "kxrun_shell_bench.stl").string();
    const std::string ply = (dir / "kxrun_shell_bench.ply").string();
    double peak = 0.0;
    for (auto _ : state) {
        const KxrunCost run = runKxrun({"mandelbulb", grid, "--shell", "-o", stl, "-o", ply});
        if (!run.ok) {
            state.SkipWithError("kxrun failed");
            break;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peak_mib);
    }
    std::remove(stl.c_str());
    std::remove(ply.c_str());
    state.counters["peak_MiB"] = peak;  // goal at gridsize 1000: at most 4096
}
BENCHMARK(BM_KxrunShellStlAndPly)
    ->ArgName("gridsize")
    ->Arg(400)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace
