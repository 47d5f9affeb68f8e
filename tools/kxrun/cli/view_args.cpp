/*
 * Checks the preview's camera and turntable options, turning their text into a view or a frame
 * count. The two parsers look at one value alone; checkTurntable needs the merged options, since
 * it compares the frame count with the preview's name.
 */
#include "cli/view_args.hpp"

#include "core/value_parse.hpp"
#include "preview/preview.hpp"

#include <charconv>
#include <cmath>
#include <variant>
#include <vector>

namespace kxrun {
CameraView parseView(const std::string& shown, const std::string& value)
{
    const std::optional<CameraView> view = viewFromText(value);
    // The negated comparison also refuses a NaN field of view.
    if (!view || !(view->fov <= kMaxFieldOfView)) {
        throw UsageError(shown +
                         ": expected AZIMUTH,ELEVATION[,ZOOM[,FOV]] in degrees, the elevation from "
                         "-90 to 90, the zoom above 0 and the field of view 0 (orthographic) or "
                         "above 0 up to 150, e.g. 40,28 or 120,-10,1.5 or 40,28,1,45, got '" +
                         value + "'");
    }
    return *view;
}

int parseTurntable(const std::string& shown, const std::string& value)
{
    int frames = 0;
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, frames);
    // "12x" parses as 12 but leaves `ptr` before `end`, so it is refused; 361 parses whole and
    // fails the upper bound.
    if (value.empty() || value[0] == '-' || value[0] == '+' || ec != std::errc() || ptr != end ||
        frames < 1 || frames > kMaxTurntableFrames) {
        throw UsageError(shown + ": expected a number of frames from 1 to " +
                         std::to_string(kMaxTurntableFrames) + ", got '" + value + "'");
    }
    return frames;
}

void checkTurntable(const Options& o)
{
    // 0 means no turntable was asked for, as parseTurntable never returns it.
    if (o.turntable == 0 || o.preview.empty() || o.preview.find('#') != std::string::npos)
        return;
    throw UsageError("--turntable: the preview's name needs a run of '#' for the frame number, "
                     "such as turn.####.png, got '" +
                     o.preview + "'");
}

}  // namespace kxrun
