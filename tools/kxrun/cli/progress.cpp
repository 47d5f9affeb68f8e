#include "cli/progress.hpp"

#include <string>
#include <utility>

namespace kxrun {

ProgressReporter::ProgressReporter(std::FILE* out, bool terminal, std::string label)
    : out_(out), terminal_(terminal), label_(std::move(label))
{
}

void ProgressReporter::update(int done, int total)
{
    if (total <= 0)
        return;
    if (done > total)
        done = total;
    const int percent = static_cast<int>(static_cast<long long>(done) * 100 / total);
    if (terminal_) {
        if (percent == last_percent_ && done != total)
            return;
        last_percent_ = percent;
        constexpr int kWidth = 30;
        const int filled = static_cast<int>(static_cast<long long>(done) * kWidth / total);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(kWidth, '.');
        std::fprintf(out_, "\r%s [%s] %d/%d chunks %3d%%", label_.c_str(), bar.c_str(), done, total,
                     percent);
        line_open_ = done != total;
        if (!line_open_)
            std::fputc('\n', out_);
        std::fflush(out_);
        return;
    }
    const int tenth = static_cast<int>(static_cast<long long>(done) * 10 / total);
    if (tenth <= last_tenth_)
        return;
    last_tenth_ = tenth;
    std::fprintf(out_, "%s: %d/%d chunks, %d%%\n", label_.c_str(), done, total, percent);
    std::fflush(out_);
}

void ProgressReporter::finish()
{
    if (line_open_) {
        std::fputc('\n', out_);
        std::fflush(out_);
        line_open_ = false;
    }
}

std::string summaryLine(const RunSummary& s)
{
    char buf[512];
    int n = std::snprintf(buf, sizeof buf,
                          "kxrun: %zu points, %d output nodes of %d chunks, expanded in %.3f s",
                          s.points, s.output_nodes, s.chunks, s.expand_seconds);
    std::string line(buf, static_cast<std::size_t>(n > 0 ? n : 0));
    if (s.samples && s.expand_seconds > 0.0) {
        std::snprintf(buf, sizeof buf, ", %.2f M samples/s", *s.samples / s.expand_seconds / 1e6);
        line += buf;
    }
    if (s.shell_kept) {
        std::snprintf(buf, sizeof buf, ", %zu spheres kept by --shell", *s.shell_kept);
        line += buf;
    }
    for (const auto& [label, seconds] : s.outputs) {
        std::snprintf(buf, sizeof buf, " %.3f s", seconds);
        line += ", " + label + buf;
    }
    std::snprintf(buf, sizeof buf, ", peak memory %.1f MiB",
                  static_cast<double>(s.peak_memory_bytes) / (1024.0 * 1024.0));
    line += buf;
    return line;
}

}  // namespace kxrun
