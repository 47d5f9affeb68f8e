/*
 * Draws a preview while compressing its finished rows, then writes the PNG through an atomic file,
 * each step that fails setting `error` and returning false.
 */
#include "preview/preview_png.hpp"

#include "io/atomic_file.hpp"

#include <exception>

namespace kxrun {

bool writePreviewPng(const std::string& path, const PointCloud& cloud,
                     const PreviewSettings& settings, const PngText& text, WorkerPool& pool,
                     std::string& error)
{
    // Checked first, so that unusable text costs no drawing.
    if (const std::string problem = pngTextProblem(text); !problem.empty()) {
        error = "cannot write " + path + ": " + problem;
        return false;
    }
    Image image = previewCanvas(settings);
    PngPieceCompressor compressor(image);
    try {
        // Called on the thread that shaded the rows, so bands may arrive out of order and at the
        // same time.
        renderPreview(cloud, settings, pool, image, [&](std::size_t row0, std::size_t row1) {
            compressor.rowsFinished(row0, row1);
        });
    } catch (const std::exception& e) {
        error = "cannot draw " + path + ": " + e.what();
        return false;
    }
    // Opened only after the drawing has succeeded.
    AtomicFile file;
    if (!file.open(path, error))
        return false;
    if (!compressor.write(file.stream(), text)) {
        error = "cannot write " + path + ": the PNG encoder failed";
        file.discard();
        return false;
    }
    return file.commit(error);
}

}  // namespace kxrun
