/*
 * Parses values keyed to frames and interpolates between them. parseKeys strips the smooth suffix,
 * cuts the rest at each @ and hands every value text to the caller's parser, throwing at the first
 * thing that does not fit. The Keys it returns are never empty and have strictly rising frames,
 * and valueAt depends on both.
 */
#include "cli/keys.hpp"

#include "cli/args.hpp"
#include "cli/frames.hpp"

#include <cctype>
#include <charconv>

namespace kxrun {
namespace {

// The whole text must be the number: ptr == end refuses 12x, and the digit test refuses a sign.
// out may already be overwritten when the answer is false.
bool parseKeyFrame(const std::string& text, int& out)
{
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && out >= 1 && out <= kMaxFrameNumber;
}

std::vector<std::string> splitAt(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t next = text.find(sep, at);
        // With no separator left next is npos, and the count npos - at still reaches the end of
        // the text, so the last piece is stored before returning. An empty text gives one empty
        // piece.
        parts.push_back(text.substr(at, next - at));
        if (next == std::string::npos)
            return parts;
        at = next + 1;
    }
}

}  // namespace

bool isKeyed(const std::string& text)
{
    // A ~ alone is enough, so 5~smooth counts as keyed and parseKeys then refuses it for having no
    // @.
    return text.find('@') != std::string::npos || text.find('~') != std::string::npos;
}

Keys parseKeys(const std::string& shown, const std::string& text, const KeyValueParser& parse,
               const std::string& expected)
{
    const auto refuse = [&](const std::string& why) -> Keys {
        throw UsageError(shown + ": " + why);
    };
    const std::string form = "expected keys VALUE@FRAME,VALUE@FRAME... with frames from 1 to " +
                             std::to_string(kMaxFrameNumber) + " and " + kSmoothSuffix +
                             " at the end to ease between them (e.g. 2@1,12@120" + kSmoothSuffix +
                             "), got '" + text + "'";
    Keys keys;
    std::string body = text;
    const std::string smooth = kSmoothSuffix;
    // The size must be strictly greater, so a bare ~smooth is not stripped and fails the check for
    // a leftover ~ below.
    if (body.size() > smooth.size() &&
        body.compare(body.size() - smooth.size(), smooth.size(), smooth) == 0) {
        keys.smooth = true;
        body.resize(body.size() - smooth.size());
    }
    if (body.find('~') != std::string::npos)
        return refuse(form);
    // 2@1,12@120 splits into "2", "1,12", "120": each middle piece is the
    // frame of one key and the value of the next.
    const std::vector<std::string> pieces = splitAt(body, '@');
    if (pieces.size() < 2)
        return refuse(form);
    std::string value = pieces.front();
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const bool last = i + 1 == pieces.size();
        // Only the first comma separates a frame from the next value, which lets values be
        // vectors: in 0,0,1@1,1,0,0@10 the middle piece 1,1,0,0 gives frame 1 and the value 1,0,0.
        // The last piece is a frame alone, so a comma in it makes parseKeyFrame fail.
        const std::size_t comma = last ? std::string::npos : pieces[i].find(',');
        if (!last && comma == std::string::npos)
            return refuse(form);
        int frame = 0;
        if (!parseKeyFrame(pieces[i].substr(0, comma), frame))
            return refuse(form);
        const std::optional<std::vector<double>> parsed = parse(value);
        if (!parsed) {
            return refuse("the key at frame " + std::to_string(frame) + ": expected " + expected +
                          ", got '" + value + "'");
        }
        // Equal frames would make valueAt divide by zero, and falling ones would break its search
        // for the span.
        if (!keys.frames.empty() && frame <= keys.frames.back()) {
            return refuse(frame == keys.frames.back()
                              ? "frame " + std::to_string(frame) + " is keyed twice"
                              : "the keys' frames must rise, but frame " + std::to_string(frame) +
                                    " comes after frame " + std::to_string(keys.frames.back()));
        }
        keys.frames.push_back(frame);
        keys.values.push_back(*parsed);
        if (!last)
            value = pieces[i].substr(comma + 1);
    }
    return keys;
}

std::vector<double> valueAt(const Keys& keys, int frame)
{
    // These two returns leave only frames strictly between the first and last key, so the search
    // below stops before it runs past the end.
    if (frame <= keys.frames.front())
        return keys.values.front();
    if (frame >= keys.frames.back())
        return keys.values.back();
    std::size_t i = 0;
    while (keys.frames[i + 1] <= frame)
        ++i;
    // For 2@1,12@11 at frame 3, t is 2/10 = 0.2 and the result 4. Smooth turns t into 0.04 * 2.6 =
    // 0.104, which gives 3.04.
    double t = static_cast<double>(frame - keys.frames[i]) /
               static_cast<double>(keys.frames[i + 1] - keys.frames[i]);
    if (keys.smooth)
        t = t * t * (3.0 - 2.0 * t);
    std::vector<double> out(keys.values[i].size());
    for (std::size_t c = 0; c < out.size(); ++c) {
        const double a = keys.values[i][c];
        // Both keys are read by the component count of the earlier one, so the parser given to
        // parseKeys must return the same count for every key.
        const double b = keys.values[i + 1][c];
        out[c] = a + (b - a) * t;
    }
    return out;
}

}  // namespace kxrun
