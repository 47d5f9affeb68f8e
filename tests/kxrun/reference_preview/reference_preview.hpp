// The preview renderer frozen as it was before its restructuring: the
// default view drawn by kxrun::renderPreview must match it byte for byte.
#pragma once

#include "preview/preview.hpp"

namespace kxrun_reference {

kxrun::Image renderPreview(const kxrun::PointCloud& cloud, int width, int height,
                           kxrun::WorkerPool& pool);

}  // namespace kxrun_reference
