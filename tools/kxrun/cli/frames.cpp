/*
 * Reads a frame range from text, expands it into frame numbers and puts a number into an output
 * name. parseFrames does the checking and throws on bad input; framesOf relies on it for a step of
 * at least 1, since a step of 0 would never move past the first frame. numberedName stands apart
 * and works on one pattern and one frame.
 */
#include "cli/frames.hpp"

#include "cli/args.hpp"

#include <cctype>
#include <charconv>

namespace kxrun {
namespace {

// A frame number with nothing around it: digits only, 1 to kMaxFrameNumber.
bool parseFrameNumber(const std::string& text, int& out)
{
    // isdigit is defined only for unsigned char values, hence the cast; a leading minus sign,
    // which from_chars would accept, stops here.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    const char* end = text.data() + text.size();
    long long n = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), end, n);
    if (ec != std::errc() || ptr != end || n < 1 || n > kMaxFrameNumber)
        return false;
    out = static_cast<int>(n);
    return true;
}

}  // namespace

FrameRange parseFrames(const std::string& shown, const std::string& value)
{
    const auto refuse = [&]() -> FrameRange {
        throw UsageError(shown +
                         ": expected FIRST-LAST, FIRST-LAST:STEP or one frame N, with "
                         "frames from 1 to " +
                         std::to_string(kMaxFrameNumber) +
                         ", LAST not before FIRST and STEP 1 or more (e.g. 1-120, 1-120:5, "
                         "42), got '" +
                         value + "'");
    };
    FrameRange r;
    const std::size_t colon = value.find(':');
    const std::string span = value.substr(0, colon);
    // 1-120:5 has its colon at 5, which leaves the span 1-120 and the step 5. Without a colon the
    // span is the whole text and the step stays 1.
    if (colon != std::string::npos && !parseFrameNumber(value.substr(colon + 1), r.step))
        return refuse();
    const std::size_t dash = span.find('-');
    if (dash == std::string::npos) {
        // A single frame takes no step, so 42:5 is refused.
        if (colon != std::string::npos || !parseFrameNumber(span, r.first))
            return refuse();
        r.last = r.first;
        return r;
    }
    if (!parseFrameNumber(span.substr(0, dash), r.first) ||
        !parseFrameNumber(span.substr(dash + 1), r.last) || r.last < r.first)
        return refuse();
    return r;
}

std::vector<int> framesOf(const FrameRange& range)
{
    std::vector<int> frames;
    // 1-10:4 gives 1, 5 and 9. The long long counter keeps the last addition from overflowing an
    // int.
    for (long long f = range.first; f <= range.last; f += range.step)
        frames.push_back(static_cast<int>(f));
    return frames;
}

std::string numberedName(const std::string& pattern, int frame)
{
    const std::size_t last = pattern.find_last_of('#');
    if (last == std::string::npos)
        return pattern;
    // In bulb.####.ply last is 8 and before is 4, so the run begins at 5 and is 4 wide. A pattern
    // that starts with the run has no character before it and begins at 0.
    const std::size_t before = pattern.find_last_not_of('#', last);
    const std::size_t begin = before == std::string::npos ? 0 : before + 1;
    std::string number = std::to_string(frame);
    const std::size_t width = last + 1 - begin;
    // A number wider than the run is kept whole: ## with frame 120 gives 120.
    if (number.size() < width)
        number.insert(0, width - number.size(), '0');
    return pattern.substr(0, begin) + number + pattern.substr(last + 1);
}

}  // namespace kxrun
