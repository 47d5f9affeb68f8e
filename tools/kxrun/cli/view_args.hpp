// The preview's camera on the command line: --view AZIMUTH,ELEVATION[,ZOOM[,FOV]]
// and --turntable N.
#pragma once

#include "cli/args.hpp"

#include <string>

namespace kxrun {

// Most frames of one --turntable: every frame's temporary file stays open
// until all of them are complete, so the count is kept well within the
// descriptors a process may hold.
inline constexpr int kMaxTurntableFrames = 360;

// "40,28", "40,28,1.5" or "40,28,1,45": degrees about the vertical axis
// from +x, degrees above the horizon (-90 to 90), a zoom factor above 0 (1
// when left out) and a perspective camera's field of view in degrees (0,
// the orthographic camera, when left out; up to kMaxFieldOfView). Throws UsageError starting with
// `shown` for anything else.
CameraView parseView(const std::string& shown, const std::string& value);

// The number of frames of --turntable N. Throws UsageError for anything
// but a whole number from 1 to kMaxTurntableFrames.
int parseTurntable(const std::string& shown, const std::string& value);

// Throws UsageError when --turntable names frames the preview's name
// cannot number (it has no run of '#').
void checkTurntable(const Options& o);

}  // namespace kxrun
