// A run spread over parts, on one machine: the real binary at gridsize
// 1000 run whole, then as 15 parts one after another, then the merge of
// those parts against `cp` of the same bytes, each iteration in turn so
// that the ratios compare runs made under the same load. The goals: the
// parts' times together at most 1.1x the whole run's, and the merge
// writing at no less than half the speed of the copy (copy_s / merge_s at
// least 0.5). Run with the node's default 30 chunks (two a part) and with
// 450 (thirty a part): a part's chunks are all it can spread over the
// cores.
#include "kxrun_process.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kParts = 15;

struct Files {
    fs::path dir = fs::temp_directory_path() / "kxrun_parts_bench";
    std::string whole = (dir / "whole.ply").string();
    std::string merged = (dir / "merged.ply").string();
    std::string copy = (dir / "copy.ply").string();
    std::vector<std::string> parts;
    Files()
    {
        fs::create_directories(dir);
        for (int k = 1; k <= kParts; ++k)
            parts.push_back((dir / ("part" + std::to_string(k) + ".ply")).string());
    }
    ~Files()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BM_PartsAgainstWholeAndMergeAgainstCopy(benchmark::State& state)
{
    const std::string grid = "gridsize=" + std::to_string(state.range(0));
    const std::string chunks = "chunks=" + std::to_string(state.range(1));
    const Files files;
    double whole = 0.0, parts = 0.0, merge = 0.0, copy = 0.0;
    for (auto _ : state) {
        const KxrunCost w = runKxrun({"mandelbulb", grid, chunks, "-o", files.whole});
        double sum = 0.0;
        bool ok = w.ok;
        for (int k = 1; k <= kParts && ok; ++k) {
            const KxrunCost p = runKxrun({"mandelbulb", grid, chunks, "--part",
                                          std::to_string(k) + "/" + std::to_string(kParts), "-o",
                                          files.parts[std::size_t(k - 1)]});
            ok = p.ok;
            sum += p.seconds;
        }
        std::vector<std::string> merge_args{"--merge"};
        merge_args.insert(merge_args.end(), files.parts.begin(), files.parts.end());
        merge_args.insert(merge_args.end(), {"-o", files.merged});
        const KxrunCost m = ok ? runKxrun(merge_args) : KxrunCost{};
        // Both write a fresh file: the targets of the last round go first.
        std::remove(files.copy.c_str());
        const KxrunCost c = runProgram({"/bin/cp", files.whole, files.copy});
        std::remove(files.merged.c_str());
        if (!ok || !m.ok || !c.ok) {
            state.SkipWithError("kxrun or cp failed");
            break;
        }
        state.SetIterationTime(sum);
        whole += w.seconds;
        parts += sum;
        merge += m.seconds;
        copy += c.seconds;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["whole_s"] = whole / n;
    state.counters["parts_s"] = parts / n;
    state.counters["parts_ratio"] = parts / whole;  // goal: at most 1.1
    state.counters["merge_s"] = merge / n;
    state.counters["copy_s"] = copy / n;
    state.counters["merge_speed"] = copy / merge;  // goal: at least 0.5
}
BENCHMARK(BM_PartsAgainstWholeAndMergeAgainstCopy)
    ->ArgNames({"gridsize", "chunks"})
    ->Args({1000, 30})
    ->Args({1000, 450})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5);

}  // namespace
