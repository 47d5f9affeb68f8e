// The preview renderer frozen as it was before anti-aliasing and the
// colouring by rank: the baseline of the preview's benchmark, and the
// oracle of where the spheres lie in the default view (the new picture
// shows a sphere wherever the old one did, apart from a pixel about every
// edge).
#pragma once

#include "preview/preview.hpp"

namespace kxrun_reference {

kxrun::Image renderPreview(const kxrun::PointCloud& cloud, int width, int height,
                           kxrun::WorkerPool& pool);

}  // namespace kxrun_reference
