// Movies of the preview's pictures, encoded with FFmpeg's libraries: H.264
// in MP4 and VP9 in WebM, both 4:2:0. Defined where kxrun is built with
// those libraries (KXRUN_MOVIE).
#pragma once

#include "writers/writer.hpp"

#include <string>

namespace kxrun {

// Each takes its pictures through addPicture(), all of the settings' size,
// at settings.fps a second; chunks are ignored.
WriterPtr makeMp4Writer(const std::string& path, const OutputSettings& settings);
WriterPtr makeWebmWriter(const std::string& path, const OutputSettings& settings);

}  // namespace kxrun
