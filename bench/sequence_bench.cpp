// A sequence of small frames through kxrun as a whole: 120 frames of the
// default node, each a 512x512 preview, made by one kxrun (the plug-in
// loaded once) against 120 kxrun processes making the same files, and the
// same sequence with a movie of its pictures. The goals: the one process
// at least twice as fast as the 120, and the movie adding less than half of
// the sequence's own time. Each run is timed once per repetition; compare
// the medians.
#include "kxrun_process.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

constexpr int kFrames = 120;

std::filesystem::path scratch()
{
    const auto dir = std::filesystem::temp_directory_path() / "kxrun_sequence_bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<std::string> frameArgs(const std::filesystem::path& dir, const std::string& frames)
{
    return {"mandelbulb",
            "--frames",
            frames,
            "--size",
            "512x512",
            "--preview",
            (dir / "bulb.####.png").string()};
}

void timeRuns(benchmark::State& state, bool movie)
{
    const auto dir = scratch();
    std::vector<std::string> args = frameArgs(dir, "1-" + std::to_string(kFrames));
    if (movie)
        args.insert(args.end(), {"-o", (dir / "bulb.mp4").string()});
    for (auto _ : state) {
        const KxrunCost run = runKxrun(args);
        if (!run.ok) {
            state.SkipWithError("kxrun failed");
            break;
        }
        state.SetIterationTime(run.seconds);
    }
    std::filesystem::remove_all(dir);
}

void BM_SequenceInOneProcess(benchmark::State& state)
{
    timeRuns(state, false);
}

void BM_SequenceWithMovie(benchmark::State& state)
{
    timeRuns(state, true);
}

void BM_SequenceAsSeparateProcesses(benchmark::State& state)
{
    const auto dir = scratch();
    for (auto _ : state) {
        double seconds = 0.0;
        for (int frame = 1; frame <= kFrames; ++frame) {
            const KxrunCost run = runKxrun(frameArgs(dir, std::to_string(frame)));
            if (!run.ok) {
                state.SkipWithError("kxrun failed");
                return;
            }
            seconds += run.seconds;
        }
        state.SetIterationTime(seconds);
    }
    std::filesystem::remove_all(dir);
}

#define KXRUN_SEQUENCE_BENCHMARK(name)                                                             \
    BENCHMARK(name)                                                                                \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->UseManualTime()                                                                          \
        ->Iterations(1)                                                                            \
        ->Repetitions(5)                                                                           \
        ->ReportAggregatesOnly(true)

KXRUN_SEQUENCE_BENCHMARK(BM_SequenceInOneProcess);
KXRUN_SEQUENCE_BENCHMARK(BM_SequenceAsSeparateProcesses);
KXRUN_SEQUENCE_BENCHMARK(BM_SequenceWithMovie);

}  // namespace
