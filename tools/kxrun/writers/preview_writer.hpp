// The --preview picture as an output of the run: it needs the whole cloud,
// so it keeps the chunks it is given and draws them when the last is in.
#pragma once

#include "png_io.hpp"
#include "preview.hpp"
#include "writers/writer.hpp"

#include <string>

namespace kxrun {

// The picture's text chunks: the run's recorded lines and the view.
PngText previewText(const RunDescription& run, const PreviewSettings& view);

WriterPtr makePreviewWriter(const std::string& path, const OutputSettings& settings);

}  // namespace kxrun
