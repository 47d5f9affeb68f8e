// The preview drawn and written as a PNG file in one go.
#pragma once

#include "base/worker_pool.hpp"
#include "io/png_io.hpp"
#include "preview/preview.hpp"

#include <string>

namespace kxrun {

// Draws the preview of `cloud` and writes it to `path` (through a
// temporary, as writePngFile) with `text` in tEXt chunks. Each piece of
// the picture is compressed as soon as its rows are shaded, while others
// are still being drawn; the file is the same as renderPreview followed by
// writePngFile. On failure `error` is one line naming the file.
bool writePreviewPng(const std::string& path, const PointCloud& cloud,
                     const PreviewSettings& settings, const PngText& text, WorkerPool& pool,
                     std::string& error);

}  // namespace kxrun
