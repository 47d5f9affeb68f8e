// Shading of the depth buffer into the picture's colours.
#pragma once

#include "bands.hpp"
#include "base/worker_pool.hpp"
#include "depth_pass.hpp"
#include "preview/preview.hpp"

namespace kxrun::preview_before {

// Lambert from a fixed light on the sphere's normal under the pixel,
// ambient occlusion from the depth buffer, a depth cue and a faint rim;
// pixels that show no sphere get kBackground. Each band's rows, once
// shaded, are passed to `rows_done` (when set) by the band's thread.
void shadePicture(const DepthBuffer& buffer, const BandedSpheres& spheres, const BandLayout& layout,
                  const Framing& framing, Image& image, WorkerPool& pool,
                  const PreviewRowsDone& rows_done);

}  // namespace kxrun::preview_before
