// A large surface through kxrun as a whole: `--shell -o big.stl -o big.ply`
// at a gridsize, the real binary run once per iteration. The goal at
// gridsize 1000 (54.7 M spheres) is under 60 s of wall time and a peak
// resident memory of at most 4 GiB.
#include "kxrun_process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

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

// The surface outputs at the sizes their goals are set for: wall time, peak
// memory and how many cores the run kept busy on average (processor time
// over wall time). Goals on a 15-core machine: gridsize 1000 `-o x.stl` 12 s,
// `-o x.vdb` 15 s and 3 GiB, `--shell -o x.ply` 8 s, at least 12 cores busy
// through the surface; gridsize 2000 `--shell -o x.ply` 60 s and 8 GiB.
struct SurfaceCase {
    int gridsize;
    bool shell;
    const char* extension;
};
constexpr SurfaceCase kSurfaceCases[] = {
    {1000, false, ".stl"}, {1000, false, ".vdb"}, {1000, true, ".ply"}, {2000, true, ".ply"}};

void BM_KxrunSurfaceTargets(benchmark::State& state)
{
    const SurfaceCase& c = kSurfaceCases[state.range(0)];
    const std::string out = (std::filesystem::temp_directory_path() /
                             ("kxrun_surface_bench" + std::string(c.extension)))
                                .string();
    std::vector<std::string> args{"mandelbulb", "gridsize=" + std::to_string(c.gridsize)};
    if (c.shell)
        args.push_back("--shell");
    args.insert(args.end(), {"-o", out});
    state.SetLabel("gridsize " + std::to_string(c.gridsize) +
                   (c.shell ? " --shell -o x" : " -o x") + c.extension);
    double peak = 0.0, busy = 0.0;
    for (auto _ : state) {
        const KxrunCost run = runKxrun(args);
        if (!run.ok) {
            state.SkipWithError("kxrun failed");
            break;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peak_mib);
        busy = std::max(busy, run.cpu_seconds / run.seconds);
    }
    std::remove(out.c_str());
    state.counters["peak_MiB"] = peak;
    state.counters["cores_busy"] = busy;
}
BENCHMARK(BM_KxrunSurfaceTargets)
    ->ArgName("case")
    ->DenseRange(0, int(std::size(kSurfaceCases)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace
