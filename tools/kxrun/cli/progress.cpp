/*
 * Shows progress as a bar on a terminal or as plain lines elsewhere, and builds the closing
 * summary lines. update reports finished chunks and shareDone reports parts of chunks still
 * running; both feed the fraction that drawLocked hands to barLine. The reporter's methods may be
 * called from several threads: the entry points take mutex_, and those named Locked expect it to
 * be held already. setSequence makes the bar count frames of a sequence, and finish ends the
 * drawing for good.
 */
#include "cli/progress.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace kxrun {

namespace {

constexpr double kRedrawSeconds = 0.1;  // the bar is drawn at most this often
// Bar sizes count the cells between the brackets. When fewer than kMinBar fit even without the
// label, no bar is drawn.
constexpr int kMaxBar = 40;
constexpr int kMinBar = 10;

// A steady clock does not jump when the system time is changed. Its zero point is arbitrary, so
// only differences between readings mean anything.
double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string clockTime(double seconds)
{
    // Rounding comes before the split into units, so 59.6 seconds show as 1:00 and not 0:60.
    // Negative values and NaN become 0:00.
    const long long s = seconds > 0.0 ? static_cast<long long>(seconds + 0.5) : 0;
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

ProgressReporter::ProgressReporter(std::FILE* out, bool terminal, std::string label, int columns,
                                   Clock clock)
    : out_(out),
      terminal_(terminal),
      label_(std::move(label)),
      columns_(columns),
      clock_(clock ? std::move(clock) : Clock(steadySeconds))
{
    // An empty clock has been replaced by steadySeconds by now, so the call is valid. Elapsed
    // times count from this reading.
    start_ = clock_();
}

std::string ProgressReporter::barLine(const std::string& label, int done, int total,
                                      double fraction, double elapsed, int columns,
                                      const char* unit)
{
    char buf[160];
    // The cast cuts off the fraction, so 0.999 shows as 99% and 100% appears only when the work is
    // complete.
    const int percent = static_cast<int>(fraction * 100.0);
    std::snprintf(buf, sizeof buf, " %d/%d %s %3d%% %s", done, total, unit, percent,
                  clockTime(elapsed).c_str());
    std::string tail = buf;
    // The estimate assumes the rest goes as fast as what is done went.
    if (fraction > 0.0 && fraction < 1.0)
        tail += ", ~" + clockTime(elapsed * (1.0 - fraction) / fraction) + " left";
    // The last column stays free so that the line does not wrap; a carriage return could not get
    // back over a wrapped line.
    const int room = columns - 1;
    std::string head = label;
    // The 3 covers the space after the label and the two brackets. With 80 columns, a label of 4
    // and a tail of 30 this gives 79 - 34 - 3 = 42, cut to 40 below; at a quarter done 10 cells
    // are filled.
    int bar = room - static_cast<int>(head.size() + tail.size()) - 3;
    if (bar < kMinBar) {
        head.clear();  // a narrow terminal: the bar matters more than the label
        bar = room - static_cast<int>(tail.size()) - 2;
    }
    std::string line = head;
    if (bar >= kMinBar) {
        bar = bar > kMaxBar ? kMaxBar : bar;
        const int filled = static_cast<int>(fraction * bar);
        line += (head.empty() ? "[" : " [") + std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(bar - filled), '.') + "]";
    }
    line += tail;
    // When even the tail is too long it is cut, and a width of 0 or less leaves an empty line.
    if (static_cast<int>(line.size()) > room)
        line.resize(static_cast<std::size_t>(room > 0 ? room : 0));
    return line;
}

// A total of 0 or less switches back to counting chunks. seconds is added to this reporter's own
// elapsed time, so it must cover only the time before it was constructed.
void ProgressReporter::setSequence(int done, int total, int made, double seconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sequence_ = total > 0;
    sequence_done_ = done;
    sequence_total_ = total;
    sequence_made_ = made;
    sequence_seconds_ = seconds;
}

std::string ProgressReporter::sequenceBarLocked(double now) const
{
    // The work is the frames to make: kept frames cost nothing, so they
    // would make the estimate short.
    const double to_make = sequence_made_ + (sequence_total_ - sequence_done_);
    // With 100 frames, 40 done and 10 of those made, 70 are to make; half of the current one gives
    // 10.5 / 70 = 0.15. Counting the kept frames would give 0.405 and too short an estimate.
    const double fraction = to_make > 0.0 ? (sequence_made_ + shown_fraction_) / to_make : 1.0;
    return barLine(label_, sequence_done_, sequence_total_, std::min(1.0, fraction),
                   sequence_seconds_ + now - start_, columns_, "frames");
}

double ProgressReporter::fractionLocked() const
{
    if (total_ <= 0)
        return 0.0;
    // Chunks handed over give one measure and shares another, and the larger wins: 1 of 4 chunks
    // with shares adding up to 2.5 gives 0.625. The cap of 0.999 holds the bar below full until
    // the last chunk arrives.
    double f = static_cast<double>(done_) / total_;
    if (done_ < total_) {
        // Shares seen can run ahead of the chunks handed over, never past
        // the chunks that are still being worked on.
        const double parts = shares_ / total_;
        f = std::max(f, std::min(parts, 0.999));
    }
    return std::min(1.0, f);
}

void ProgressReporter::drawLocked(bool force)
{
    if (!terminal_ || finished_ || total_ <= 0)
        return;
    const double now = clock_();
    if (!force && drawn_ && now - last_draw_ < kRedrawSeconds)
        return;
    last_draw_ = now;
    // The shown fraction never falls, even if a later total makes the computed one smaller.
    shown_fraction_ = std::max(shown_fraction_, fractionLocked());
    const std::string line =
        sequence_ ? sequenceBarLocked(now)
                  : barLine(label_, done_, total_, shown_fraction_, now - start_, columns_, unit_);
    // Back to the line's start, the new text, and whatever the old one
    // left beyond it cleared.
    std::fprintf(out_, "\r%s\x1b[K", line.c_str());
    std::fflush(out_);
    drawn_ = true;
}

void ProgressReporter::clearLocked()
{
    // drawn_ records whether a bar is on the screen, so nothing is erased when there is none and
    // the next draw skips the time limit.
    if (drawn_) {
        std::fputs("\r\x1b[K", out_);
        std::fflush(out_);
        drawn_ = false;
    }
}

void ProgressReporter::update(int done, int total)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (total <= 0 || finished_)
        return;
    // Reports can arrive out of order, so a lower count does not take done_ back, and it is held
    // to the total.
    done_ = std::min(std::max(done, done_), total);
    total_ = total;
    if (terminal_) {
        // The final state is drawn at once, since no later call may come to make up for a draw the
        // time limit skipped.
        drawLocked(done_ == total_);
        return;
    }
    // Off a terminal a line appears only when a new tenth is reached: of 37 chunks, 7 give tenth 1
    // and 8 give tenth 2. Several tenths passed at once give one line.
    const int tenth = static_cast<int>(static_cast<long long>(done_) * 10 / total_);
    if (tenth <= last_tenth_)
        return;
    last_tenth_ = tenth;
    const int percent = static_cast<int>(static_cast<long long>(done_) * 100 / total_);
    std::fprintf(out_, "%s: %d/%d %s, %d%%\n", label_.c_str(), done_, total_, unit_, percent);
    std::fflush(out_);
}

void ProgressReporter::shareDone(double share, int total)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Shares can arrive before the first update, so they supply the total until one is known. A
    // share is a fraction of one chunk, which is why fractionLocked divides the sum by the total.
    if (total_ <= 0)
        total_ = total;
    shares_ += share;
    drawLocked(false);
}

// The bar is erased before the line is written and drawn again after the flush, all under one
// lock, so the two do not mix even when both streams go to the same terminal.
void ProgressReporter::printLine(std::FILE* to, std::string_view line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool was_drawn = drawn_;
    clearLocked();
    std::fwrite(line.data(), 1, line.size(), to);
    std::fputc('\n', to);
    std::fflush(to);
    if (was_drawn)
        drawLocked(true);
}

// Can be called twice without harm. Later updates return early, while printLine still writes its
// lines without a bar.
void ProgressReporter::finish()
{
    std::lock_guard<std::mutex> lock(mutex_);
    clearLocked();
    finished_ = true;
}

std::string sequenceSummaryLine(const SequenceSummary& s)
{
    char buf[512];
    // snprintf returns the length of the full text, and that many characters are copied, so the
    // format has to stay shorter than the buffer. A negative result gives an empty string.
    const int n = std::snprintf(
        buf, sizeof buf,
        "kxrun: %d frame%s (%d made, %d already made and kept), %zu points in all, in %.3f s, "
        "peak memory %.1f MiB",
        s.frames, s.frames == 1 ? "" : "s", s.made, s.kept, s.points, s.seconds,
        static_cast<double>(s.peak_memory_bytes) / (1024.0 * 1024.0));
    return std::string(buf, static_cast<std::size_t>(n > 0 ? n : 0));
}

std::string summaryLine(const RunSummary& s)
{
    char buf[512];
    int n = std::snprintf(buf, sizeof buf,
                          "kxrun: %zu points, %d output nodes of %d chunks, expanded in %.3f s",
                          s.points, s.output_nodes, s.chunks, s.expand_seconds);
    std::string line(buf, static_cast<std::size_t>(n > 0 ? n : 0));
    // The rate needs a measured time above 0 to divide by. For example, 1e9 units of work in 2
    // seconds print as 500.00 M.
    if (s.work && s.expand_seconds > 0.0) {
        std::snprintf(buf, sizeof buf, ", %.2f M %s/s", *s.work / s.expand_seconds / 1e6,
                      s.work_unit.c_str());
        line += buf;
    }
    if (s.parts_dropped && s.parts_dropped->first > 0) {
        std::snprintf(buf, sizeof buf, ", %zu of %zu loose parts of the mesh dropped by --min-part",
                      s.parts_dropped->first, s.parts_dropped->second);
        line += buf;
    }
    if (s.part)
        line += " (" + *s.part + ")";
    if (s.shell_kept) {
        std::snprintf(buf, sizeof buf, ", %zu spheres kept by --shell", *s.shell_kept);
        line += buf;
    }
    // Labels are appended as strings and only the time goes through buf, so a long label is not
    // cut.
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
