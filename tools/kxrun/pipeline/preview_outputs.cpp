#include "pipeline/preview_outputs.hpp"

#include "pipeline/stages.hpp"
#include "preview/turntable.hpp"
#include "writers/preview_writer.hpp"

namespace kxrun {

PreviewSettings previewCamera(const Options& o)
{
    PreviewSettings camera;
    if (o.view) {
        camera.azimuth = o.view->azimuth;
        camera.elevation = o.view->elevation;
        camera.zoom = o.view->zoom;
        camera.fov = o.view->fov;
    }
    return camera;
}

PreviewSettings sequenceTurntableCamera(const Options& o)
{
    // Counted from frame 1, so that any share of a sequence turns its
    // frames as the whole sequence does.
    return turntableFrame(previewCamera(o), (o.frame - 1) % o.turntable, o.turntable);
}

std::vector<WriterPtr> previewWriters(const Options& o, const OutputSettings& settings,
                                      MovieSink* movie)
{
    std::vector<WriterPtr> writers;
    if (o.preview.empty() && movie == nullptr)
        return writers;
    const PreviewSettings camera = previewCamera(o);
    if (o.turntable == 0) {
        writers.push_back(makePreviewWriter(o.preview, settings, camera, "preview", movie));
        return writers;
    }
    if (o.frame > 0) {
        writers.push_back(
            makePreviewWriter(o.preview, settings, sequenceTurntableCamera(o), "turntable", movie));
        return writers;
    }
    for (int frame = 0; frame < o.turntable; ++frame) {
        std::string name, error;
        if (!o.preview.empty() && !frameFileName(o.preview, frame, name, error))
            throw RunFailure(kExitUsage, "--turntable: " + error);
        writers.push_back(makePreviewWriter(
            name, settings, turntableFrame(camera, frame, o.turntable), "turntable", movie));
    }
    return writers;
}

}  // namespace kxrun
