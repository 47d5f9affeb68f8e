// A sequence of frames on the command line: --frames A-B, A-B:STEP or N,
// the frame numbers it names, and output names numbered per frame.
#pragma once

#include <string>
#include <vector>

namespace kxrun {

// Highest frame number --frames accepts. Frames are made one after another
// in one process, so this bounds a run that would otherwise look hung, and
// keeps the numbers within the zero-padded names' usual widths.
inline constexpr int kMaxFrameNumber = 100000;

struct FrameRange {
    int first = 1;
    int last = 1;
    int step = 1;
};

// "1-120", "1-120:5" or "42". Throws UsageError starting with `shown` for a
// range that goes backwards, a frame 0 or above kMaxFrameNumber, a step
// below 1, or anything else.
FrameRange parseFrames(const std::string& shown, const std::string& value);

// The frame numbers of the range, in order.
std::vector<int> framesOf(const FrameRange& range);

// `pattern` with its last run of '#' replaced by `frame`, zero-padded to
// the run's length (bulb.####.ply, frame 42: bulb.0042.ply); `pattern`
// itself when it has no '#'.
std::string numberedName(const std::string& pattern, int frame);

}  // namespace kxrun
