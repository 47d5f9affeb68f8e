/*
 * Turns a point cloud into an RGB image: the points are flattened, measured, framed for a fixed
 * view, sorted into bands of rows, drawn to a depth buffer and shaded from it. Each stage needs
 * the results of earlier ones, so their order is fixed.
 */
#include "reference_preview.hpp"

#include "before/bands.hpp"
#include "before/depth_pass.hpp"
#include "before/flat_cloud.hpp"
#include "before/framing.hpp"
#include "before/shading.hpp"

#include <algorithm>
#include <cstddef>

namespace kxrun_reference {

kxrun::Image renderPreview(const kxrun::PointCloud& cloud, int width, int height,
                           kxrun::WorkerPool& pool)
{
    using namespace kxrun::preview_before;
    kxrun::Image image;
    // A zero or negative side becomes 1, so 0 by -5 gives one pixel of three values.
    image.width = std::max(1, width);
    image.height = std::max(1, height);
    image.rgb.resize(static_cast<std::size_t>(image.width) *
                     static_cast<std::size_t>(image.height) * 3);
    const FlatCloud flat(cloud);
    // At most 2^30 points are drawn; those after them are left out of the measuring too.
    const std::size_t n = std::min(flat.size(), std::size_t{1} << 30);
    if (n == 0) {
        for (std::size_t i = 0; i < image.rgb.size(); i += 3)
            std::copy(std::begin(kxrun::kBackground), std::end(kxrun::kBackground),
                      image.rgb.begin() + static_cast<std::ptrdiff_t>(i));
        return image;
    }
    const Bounds bounds = measureBounds(flat, n, pool);
    const ViewBasis view = viewBasis(40.0f, 28.0f);
    const Extent extent = measureExtent(flat, n, bounds.centre(), view, pool);
    const Framing framing = fitExtent(bounds, extent, view, image.width, image.height, 1.0f);
    // Binning, drawing and shading must share this one layout.
    const BandLayout layout = bandLayout(image.height, pool.threads());
    const BandedSpheres spheres = binSpheres(flat, n, framing, layout, pool);
    const DepthBuffer depth = drawDepth(spheres, layout, framing, pool);
    // No rows callback: the caller gets the picture only when it is whole.
    shadePicture(depth, spheres, layout, framing, image, pool, nullptr);
    return image;
}

}  // namespace kxrun_reference
