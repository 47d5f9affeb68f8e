// The --preview picture as an output of the run: it needs the whole cloud,
// so it keeps the chunks it is given and draws them when the last is in.
#pragma once

#include "writers/writer.hpp"

#include <string>

namespace kxrun {

WriterPtr makePreviewWriter(const std::string& path, const OutputSettings& settings);

}  // namespace kxrun
