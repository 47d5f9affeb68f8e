// A turn of the camera about the vertical axis, one picture per frame, and
// the file names of the frames.
#pragma once

#include "preview/preview.hpp"

#include <string>

namespace kxrun {

// The settings of frame `frame` (0 to frames - 1) of a turn in `frames`
// steps: the azimuth turned by 360 * frame / frames degrees from
// base.azimuth, and the bounding-sphere framing, so that the cloud keeps
// its size and place from frame to frame. Throws std::invalid_argument for
// a frame outside the turn or fewer than one frame.
PreviewSettings turntableFrame(const PreviewSettings& base, int frame, int frames);

// The name of frame `frame` (counted from 0): the last run of '#' in
// `pattern` becomes the frame's number counted from 1, zero-padded to the
// run's length (turn.####.png gives turn.0001.png, turn.0002.png ...). False
// with `error` set when `pattern` has no '#'.
bool frameFileName(const std::string& pattern, int frame, std::string& name, std::string& error);

}  // namespace kxrun
