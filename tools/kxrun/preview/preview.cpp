/*
 * Draws a point cloud as a shaded picture by running the preview's stages in turn: bounds, view
 * axes, projected extent, colour ramp, framing, spheres sorted into bands, depth, shading. Each
 * stage takes what earlier ones returned, so their order is fixed. The overloads that return an
 * Image end in the one that draws into a caller's canvas, which checks its input before it touches
 * a pixel.
 */
#include "preview/preview.hpp"

#include "preview/bands.hpp"
#include "preview/depth_pass.hpp"
#include "preview/flat_cloud.hpp"
#include "preview/framing.hpp"
#include "preview/shading.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace kxrun {
namespace {

// Sphere positions are 32-bit; a cloud beyond that (which no picture could
// show anyway) is drawn from its first billion points.
constexpr std::size_t kMaxPoints = std::size_t{1} << 30;

void fillBackground(Image& image)
{
    for (std::size_t i = 0; i < image.rgb.size(); i += 3)
        std::copy(std::begin(kBackground), std::end(kBackground),
                  image.rgb.begin() + static_cast<std::ptrdiff_t>(i));
}

void checkView(const PreviewSettings& s)
{
    if (!std::isfinite(s.azimuth) || !std::isfinite(s.elevation) ||
        !(std::fabs(s.elevation) <= 90.0f)) {
        throw std::invalid_argument("the view's angles must be finite, the elevation -90 to 90");
    }
    if (!std::isfinite(s.zoom) || !(s.zoom > 0.0f))
        throw std::invalid_argument("the view's zoom must be a positive number");
    // NaN fails both comparisons and so is refused without a test of its own; 150 passes, -1 and
    // 150.5 do not.
    if (!(s.fov == 0.0f || (s.fov > 0.0f && s.fov <= kMaxFieldOfView)))
        throw std::invalid_argument(
            "the view's field of view must be 0 or above 0 up to 150 degrees");
}

}  // namespace

Image renderPreview(const PointCloud& cloud, const PreviewSettings& settings)
{
    WorkerPool pool(settings.threads);
    return renderPreview(cloud, settings, pool);
}

Image renderPreview(const PointCloud& cloud, const PreviewSettings& settings, WorkerPool& pool)
{
    Image image = previewCanvas(settings);
    renderPreview(cloud, settings, pool, image, nullptr);
    return image;
}

Image previewCanvas(const PreviewSettings& settings)
{
    Image image;
    image.width = std::max(1, settings.width);
    image.height = std::max(1, settings.height);
    // Widened before multiplying: 30000 by 30000 pixels take 2700000000 bytes, more than a 32-bit
    // int holds.
    image.rgb.resize(static_cast<std::size_t>(image.width) *
                     static_cast<std::size_t>(image.height) * 3);
    return image;
}

void renderPreview(const PointCloud& cloud, const PreviewSettings& settings, WorkerPool& pool,
                   Image& image, const PreviewRowsDone& rows_done)
{
    using namespace preview;
    checkView(settings);
    const int width = std::max(1, settings.width), height = std::max(1, settings.height);
    // The shading writes through raw pointers at 3 * (y * width + x), so the buffer's length must
    // agree as well as both dimensions.
    if (image.width != width || image.height != height ||
        image.rgb.size() !=
            static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
        throw std::invalid_argument("the picture to draw into is not of the preview's size");
    }
    const FlatCloud flat(cloud);
    const std::size_t n = std::min(flat.size(), kMaxPoints);
    // With no points there is nothing to frame; the whole picture is still reported, in one call,
    // so that a caller counting rows gets them all.
    if (n == 0) {
        fillBackground(image);
        if (rows_done)
            rows_done(0, static_cast<std::size_t>(image.height));
        return;
    }
    const Bounds bounds = measureBounds(flat, n, pool);
    const ViewBasis view = viewBasis(settings.azimuth, settings.elevation);
    const Extent extent = measureExtent(flat, n, bounds.centre(), view, pool);
    const ColourRamp ramp(extent.outer.histogram(extent.reach));
    // A field of view above 0 takes precedence: frame_bounding_sphere chooses only between the two
    // orthographic fits.
    Framing framing =
        settings.fov > 0.0f ? fitPerspective(bounds, extent, view, image.width, image.height,
                                             settings.zoom, settings.fov)
        : settings.frame_bounding_sphere
            ? fitBoundingSphere(bounds, extent, view, image.width, image.height, settings.zoom)
            : fitExtent(bounds, extent, view, image.width, image.height, settings.zoom);
    // Only a pointer is kept, so the ramp has to outlive every use of the framing below.
    framing.ramp = &ramp;
    // The bands depend on the thread count; binning, depth and shading must share this one layout.
    const BandLayout layout = bandLayout(image.height, pool.threads());
    const BandedSpheres spheres = binSpheres(flat, n, framing, layout, pool);
    const DepthBuffer depth = drawDepth(spheres, layout, framing, pool);
    shadePicture(depth, spheres, layout, framing, image, pool, rows_done);
}

}  // namespace kxrun
