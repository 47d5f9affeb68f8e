/*
 * Gathers a run's points and draws them into one PNG at the end. begin() prepares the text and
 * opens the file, add() collects chunks, and finish() renders and writes, so they must run in that
 * order. Failures return false with a message naming the target.
 */
#include "writers/preview_writer.hpp"

#include "core/run_record.hpp"
#include "io/png_io.hpp"
#include "platform/platform.hpp"
#include "preview/preview.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kxrun {
namespace {

class PreviewWriter : public Writer {
public:
    PreviewWriter(const std::string& path, const OutputSettings& settings,
                  const PreviewSettings& camera, const char* label)
        : Writer(path), camera_(camera), label_(label)
    {
        // The settings' size replaces whatever size the camera came with.
        camera_.width = settings.width;
        camera_.height = settings.height;
    }

    bool begin(const RunDescription& run, std::string& error) override
    {
        // The run's description is passed only here, so its text is kept for finish().
        text_ = previewText(run, camera_);
        return openFile(error);
    }

    bool add(const PointBlock& chunk, std::string&) override
    {
        cloud_.push_back(chunk);
        return true;
    }

    bool finish(std::string& error) override
    {
        // One set of threads for drawing and for compressing.
        WorkerPool pool(hardwareThreads());
        Image image;
        try {
            image = renderPreview(cloud_, camera_, pool);
        } catch (const std::logic_error& e) {  // too many pixels, or not a view
            error = "cannot draw " + target() + ": " + e.what();
            return false;
        }
        // Flushing brings out a write error, such as a full disk, while it can still fail the run.
        // EIO stands in when errno is 0, which strerror would describe as success.
        if (!writePng(file().stream(), image, pool, text_) || std::fflush(file().stream()) != 0) {
            error = "cannot write " + target() + ": " + std::strerror(errno != 0 ? errno : EIO);
            return false;
        }
        return true;
    }

    // finish() reads the points long after add() returned, so they must stay valid until then.
    bool keepsChunks() const override { return true; }
    const char* label() const override { return label_; }

private:
    PreviewSettings camera_;
    const char* label_;
    PointCloud cloud_;
    PngText text_;
};

}  // namespace

PngText previewText(const RunDescription& run, const PreviewSettings& view)
{
    // The lines a PLY keeps as comments, and the camera, so that the
    // picture says how to make it again (kxrun --from FILE.png).
    RunRecord record = run.record;
    // Only this copy gets the view; the run's own record stays unchanged.
    record.view = CameraView{view.azimuth, view.elevation, view.zoom, view.fov};
    std::string lines;
    for (const std::string& line : formatRunRecord(record))
        lines += line + "\n";
    return {{"Software", std::string("kxrun ") + KXRUN_VERSION}, {kRunTextKeyword, lines}};
}

WriterPtr makePreviewWriter(const std::string& path, const OutputSettings& settings,
                            const PreviewSettings& camera, const char* label)
{
    return std::make_unique<PreviewWriter>(path, settings, camera, label);
}

}  // namespace kxrun
