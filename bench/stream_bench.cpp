// What writing the PLY costs kxrun as a whole: the real binary at a large
// gridsize run three ways in turn each iteration (no output, a fresh PLY,
// a PLY replacing the one before), so that the ratios compare runs made
// under the same load. The PLY streams while the node expands, so the goal
// is a run with -o at most 1.2x the run without, and a peak resident set
// of at most 640 MiB.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct RunCost {
    double seconds = 0.0;
    double peak_mib = 0.0;
    bool ok = false;
};

RunCost runKxrun(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{KXRUN_EXE, "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stderr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    RunCost cost;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return cost;
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cost.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return cost;
}

void BM_KxrunWithAndWithoutPly(benchmark::State& state)
{
    const std::string grid = "gridsize=" + std::to_string(state.range(0));
    const std::string ply =
        (std::filesystem::temp_directory_path() / "kxrun_stream_bench.ply").string();
    double none = 0.0, fresh = 0.0, replace = 0.0, peak = 0.0;
    for (auto _ : state) {
        std::remove(ply.c_str());
        const RunCost a = runKxrun({"mandelbulb", grid});
        const RunCost b = runKxrun({"mandelbulb", grid, "-o", ply});
        const RunCost c = runKxrun({"mandelbulb", grid, "-o", ply});
        if (!a.ok || !b.ok || !c.ok) {
            state.SkipWithError("kxrun failed");
            break;
        }
        state.SetIterationTime(b.seconds);
        none += a.seconds;
        fresh += b.seconds;
        replace += c.seconds;
        peak = std::max({peak, b.peak_mib, c.peak_mib});
    }
    std::remove(ply.c_str());
    const double n = static_cast<double>(state.iterations());
    state.counters["none_s"] = none / n;
    state.counters["fresh_s"] = fresh / n;
    state.counters["replace_s"] = replace / n;
    state.counters["fresh_ratio"] = fresh / none;      // goal: at most 1.2
    state.counters["replace_ratio"] = replace / none;  // goal: at most 1.2
    state.counters["peak_MiB"] = peak;                 // goal: at most 640
}
BENCHMARK(BM_KxrunWithAndWithoutPly)
    ->ArgName("gridsize")
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7);

}  // namespace
