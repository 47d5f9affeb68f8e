/*
 * Turns the preview options into picture writers: one camera is worked out first, then either a
 * single writer takes it as it is, or each turntable frame gets a writer with a camera derived
 * from it.
 */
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

std::vector<WriterPtr> previewWriters(const Options& o, const OutputSettings& settings)
{
    std::vector<WriterPtr> writers;
    if (o.preview.empty())
        return writers;
    const PreviewSettings camera = previewCamera(o);
    if (o.turntable == 0) {
        writers.push_back(makePreviewWriter(o.preview, settings, camera));
        return writers;
    }
    // Frames count from 0: a turntable of 3 makes writers for frames 0, 1 and 2, each under its
    // own name.
    for (int frame = 0; frame < o.turntable; ++frame) {
        std::string name, error;
        if (!frameFileName(o.preview, frame, name, error))
            throw RunFailure(kExitUsage, "--turntable: " + error);
        writers.push_back(makePreviewWriter(
            name, settings, turntableFrame(camera, frame, o.turntable), "turntable"));
    }
    return writers;
}

}  // namespace kxrun
