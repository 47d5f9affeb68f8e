// Progress of an expansion on stderr, and the closing summary line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kxrun {

// On a terminal: one line redrawn in place, fitted to the terminal's width,
// with a bar, the chunks done, the percentage, the time so far and an
// estimate of the time left; cleared once the expansion is over, so that
// what follows starts on a clean line. Elsewhere (a log, a pipe): one plain
// line each time another tenth of the chunks is done, so a log gets at
// most ten lines.
//
// Chunks alone make a coarse measure (30 chunks on 15 cores finish in two
// waves), so the bar also counts the shares of chunks done that the host
// hears of in between (what the plug-in reports, or the share of its
// threads that have returned). Every member may be called from any thread.
class ProgressReporter {
public:
    using Clock = std::function<double()>;  // seconds, from any start

    // `columns`: the terminal's width (ignored elsewhere). `clock` defaults
    // to a steady clock.
    ProgressReporter(std::FILE* out, bool terminal, std::string label, int columns = 80,
                     Clock clock = {});

    // What is counted ("chunks" unless told), a string that outlives this.
    void setUnit(const char* unit) { unit_ = unit; }
    // The expansion is one frame of a sequence: the bar counts the frames
    // instead, `done` of `total` (`made` of them made, in `seconds`, the
    // rest kept), and its estimate is the time left for the whole sequence.
    void setSequence(int done, int total, int made, double seconds);
    // Called after each chunk with the number done so far and the total.
    void update(int done, int total);
    // `share` more of one chunk (0 to 1) of `total` is done; it may come
    // before the first update().
    void shareDone(double share, int total);
    // Writes `line` (and a line end) to `to`, on a line of its own above
    // the bar, which is then drawn again.
    void printLine(std::FILE* to, std::string_view line);
    // Clears the bar on a terminal. Nothing is drawn after this.
    void finish();

    // The bar's line for a share `fraction` done after `elapsed` seconds,
    // at most `columns` - 1 characters.
    static std::string barLine(const std::string& label, int done, int total, double fraction,
                               double elapsed, int columns, const char* unit = "chunks");

private:
    double fractionLocked() const;
    std::string sequenceBarLocked(double now) const;
    void drawLocked(bool force);
    void clearLocked();

    std::mutex mutex_;
    std::FILE* out_;
    const bool terminal_;
    const std::string label_;
    const int columns_;
    const char* unit_ = "chunks";
    Clock clock_;
    double start_ = 0.0;
    double last_draw_ = -1.0;
    double shares_ = 0.0;          // in chunks
    double shown_fraction_ = 0.0;  // never goes back
    int done_ = 0;
    int total_ = 0;
    int last_tenth_ = 0;
    bool sequence_ = false;
    int sequence_done_ = 0;
    int sequence_total_ = 0;
    int sequence_made_ = 0;
    double sequence_seconds_ = 0.0;
    bool drawn_ = false;
    bool finished_ = false;
};

struct RunSummary {
    std::size_t points = 0;
    int output_nodes = 0;
    int chunks = 0;
    double expand_seconds = 0.0;
    // How much work the expansion was, for node types that say so
    // (a grid of samples, say), and its unit.
    std::optional<double> work;
    std::string work_unit;
    std::size_t peak_memory_bytes = 0;
    std::optional<std::size_t> shell_kept;  // spheres --shell kept, when given
    std::optional<std::string> part;        // the record of a --part run
    // Loose parts of the mesh dropped by --min-part, of how many, when the
    // run made a mesh.
    std::optional<std::pair<std::size_t, std::size_t>> parts_dropped;
    // Each output's own time at the end of the run, by its label ("PLY").
    std::vector<std::pair<std::string, double>> outputs;
};

// The frames of a --frames run, for its closing line.
struct SequenceSummary {
    int frames = 0;  // in the sequence
    int made = 0;
    int kept = 0;  // --skip-existing found them made
    std::size_t points = 0;
    double seconds = 0.0;
    std::size_t peak_memory_bytes = 0;
};

// "kxrun: 120 frames (118 made, 2 already made and kept), ..."
std::string sequenceSummaryLine(const SequenceSummary& s);

// 0:07, 12:34, 1:02:03
std::string clockTime(double seconds);

// "kxrun: 1234567 points, 30 output nodes of 30 chunks, expanded in 2.41 s,
//  3.32 M samples/s, peak memory 412.3 MiB" (+ export timings when written)
std::string summaryLine(const RunSummary& s);

}  // namespace kxrun
