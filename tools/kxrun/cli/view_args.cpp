#include "cli/view_args.hpp"

#include "core/value_parse.hpp"
#include "preview/preview.hpp"

#include <charconv>
#include <cmath>
#include <variant>
#include <vector>

namespace kxrun {
namespace {

std::vector<std::string> splitCommas(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = text.find(',', at);
        parts.push_back(text.substr(at, comma - at));
        if (comma == std::string::npos)
            return parts;
        at = comma + 1;
    }
}

bool parseFloat(const std::string& text, float& out)
{
    const ValueParse parsed = parseValue(ValueKind::Float, text);
    if (!parsed.value)
        return false;
    out = std::get<float>(*parsed.value);
    return true;
}

}  // namespace

CameraView parseView(const std::string& shown, const std::string& value)
{
    const std::vector<std::string> parts = splitCommas(value);
    CameraView view;
    const bool numbers = parts.size() >= 2 && parts.size() <= 4 &&
                         parseFloat(parts[0], view.azimuth) &&
                         parseFloat(parts[1], view.elevation) &&
                         (parts.size() < 3 || parseFloat(parts[2], view.zoom)) &&
                         (parts.size() < 4 || parseFloat(parts[3], view.fov));
    if (!numbers || !(std::fabs(view.elevation) <= 90.0f) || !(view.zoom > 0.0f) ||
        !(view.fov == 0.0f || (view.fov > 0.0f && view.fov <= kMaxFieldOfView))) {
        throw UsageError(shown +
                         ": expected AZIMUTH,ELEVATION[,ZOOM[,FOV]] in degrees, the elevation from "
                         "-90 to 90, the zoom above 0 and the field of view 0 (orthographic) or "
                         "above 0 up to 150, e.g. 40,28 or 120,-10,1.5 or 40,28,1,45, got '" +
                         value + "'");
    }
    return view;
}

int parseTurntable(const std::string& shown, const std::string& value)
{
    int frames = 0;
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, frames);
    if (value.empty() || value[0] == '-' || value[0] == '+' || ec != std::errc() || ptr != end ||
        frames < 1 || frames > kMaxTurntableFrames) {
        throw UsageError(shown + ": expected a number of frames from 1 to " +
                         std::to_string(kMaxTurntableFrames) + ", got '" + value + "'");
    }
    return frames;
}

void checkTurntable(const Options& o)
{
    if (o.turntable == 0 || o.preview.empty() || o.preview.find('#') != std::string::npos)
        return;
    throw UsageError("--turntable: the preview's name needs a run of '#' for the frame number, "
                     "such as turn.####.png, got '" +
                     o.preview + "'");
}

}  // namespace kxrun
