// Progress of an expansion on stderr, and the closing summary line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kxrun {

// On a terminal: one line redrawn in place with a bar, the chunks done and
// the percentage, finished with a line end once every chunk is done.
// Elsewhere (a log, a pipe): one plain line each time another tenth of
// the chunks is done, so a log gets at most ten lines.
class ProgressReporter {
public:
    ProgressReporter(std::FILE* out, bool terminal, std::string label);
    // Called after each chunk with the number done so far and the total.
    void update(int done, int total);
    // Ends a redrawn line that was left unfinished (say by an error).
    void finish();

private:
    std::FILE* out_;
    bool terminal_;
    std::string label_;
    int last_tenth_ = 0;
    int last_percent_ = -1;
    bool line_open_ = false;
};

struct RunSummary {
    std::size_t points = 0;
    int output_nodes = 0;
    int chunks = 0;
    double expand_seconds = 0.0;
    std::optional<double> samples;  // gridsize^3, for node types that have a grid
    std::size_t peak_memory_bytes = 0;
    std::optional<std::size_t> shell_kept;  // spheres --shell kept, when given
    // Each output's own time at the end of the run, by its label ("PLY").
    std::vector<std::pair<std::string, double>> outputs;
};

// "kxrun: 1234567 points, 30 output nodes of 30 chunks, expanded in 2.41 s,
//  3.32 M samples/s, peak memory 412.3 MiB" (+ export timings when written)
std::string summaryLine(const RunSummary& s);

}  // namespace kxrun
