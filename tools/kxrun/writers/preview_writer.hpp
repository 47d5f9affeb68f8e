// The --preview picture as an output of the run: it needs the whole cloud,
// so it keeps the chunks it is given and draws them when the last is in.
#pragma once

#include "io/png_io.hpp"
#include "preview/preview.hpp"
#include "writers/writer.hpp"

#include <string>

namespace kxrun {

// The picture's text chunks: the run's recorded lines and the view.
PngText previewText(const RunDescription& run, const PreviewSettings& view);

// The picture seen from `camera` (its size is the settings'); `label`, a
// string that outlives the writer, names it in the summary.
WriterPtr makePreviewWriter(const std::string& path, const OutputSettings& settings,
                            const PreviewSettings& camera = {}, const char* label = "preview");

}  // namespace kxrun
