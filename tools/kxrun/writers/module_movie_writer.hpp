// The movie outputs (.mp4, .webm), written by the movie module: kxrun
// opens the temporary file as for every output and commits it with the
// others; the module, opened in this process the first time a run writes
// a movie, encodes the pictures into it.
#pragma once

#include "writers/writer.hpp"

#include <string>

namespace kxrun {

WriterPtr makeModuleMp4Writer(const std::string& path, const OutputSettings& settings);
WriterPtr makeModuleWebmWriter(const std::string& path, const OutputSettings& settings);

}  // namespace kxrun
