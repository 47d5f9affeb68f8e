#include "preview.hpp"

#include "preview/bands.hpp"
#include "preview/depth_pass.hpp"
#include "preview/flat_cloud.hpp"
#include "preview/framing.hpp"
#include "preview/shading.hpp"

#include <algorithm>
#include <cstddef>

namespace kxrun {
namespace {

constexpr float kPi = 3.14159265358979f;
// Camera direction: 40 degrees around the vertical (z) axis from +x and 28
// degrees above the horizon, so the three axes of a cubic cloud all show.
constexpr float kAzimuth = 40.0f * kPi / 180.0f;
constexpr float kElevation = 28.0f * kPi / 180.0f;

// Sphere positions are 32-bit; a cloud beyond that (which no picture could
// show anyway) is drawn from its first billion points.
constexpr std::size_t kMaxPoints = std::size_t{1} << 30;

void fillBackground(Image& image)
{
    for (std::size_t i = 0; i < image.rgb.size(); i += 3)
        std::copy(std::begin(kBackground), std::end(kBackground),
                  image.rgb.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace

Image renderPreview(const PointCloud& cloud, const PreviewSettings& settings)
{
    WorkerPool pool(settings.threads);
    return renderPreview(cloud, settings, pool);
}

Image renderPreview(const PointCloud& cloud, const PreviewSettings& settings, WorkerPool& pool)
{
    using namespace preview;
    Image image;
    image.width = std::max(1, settings.width);
    image.height = std::max(1, settings.height);
    image.rgb.resize(static_cast<std::size_t>(image.width) *
                     static_cast<std::size_t>(image.height) * 3);

    const FlatCloud flat(cloud);
    const std::size_t n = std::min(flat.size(), kMaxPoints);
    if (n == 0) {
        fillBackground(image);
        return image;
    }
    const Bounds bounds = measureBounds(flat, n, pool);
    const ViewBasis view = viewBasis(kAzimuth, kElevation);
    const Extent extent = measureExtent(flat, n, bounds.centre(), view, pool);
    const Framing framing = fitExtent(bounds, extent, view, image.width, image.height);
    const BandLayout layout = bandLayout(image.height, pool.threads());
    const BandedSpheres spheres = binSpheres(flat, n, framing, layout, pool);
    const DepthBuffer depth = drawDepth(spheres, layout, framing, pool);
    shadePicture(depth, spheres, layout, framing, image, pool);
    return image;
}

}  // namespace kxrun
