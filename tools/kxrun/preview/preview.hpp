// A shaded picture of a point cloud: every point is drawn as a sphere of
// its block's radius, seen by an orthographic camera that frames the cloud
// (by default from a three-quarter angle above it).
//
// Rendering is a z-buffer splat of each sphere (exact per-pixel depth and
// normal of the sphere under the pixel's centre), then Lambert shading
// from a fixed light, screen-space ambient occlusion from the depth buffer
// and a depth cue. Every pixel's result depends only on the cloud, so the
// picture is the same whatever `threads` is or how the cloud was produced.
#pragma once

#include "base/image.hpp"
#include "base/point_block.hpp"
#include "base/worker_pool.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kxrun {

struct PreviewSettings {
    int width = 1024;
    int height = 1024;
    int threads = 1;  // bands of rows rendered at once; 1 renders serially
    // Where the camera looks from, in degrees: around the vertical (z) axis
    // from +x, and above the horizon (-90 to 90; 90 looks straight down).
    float azimuth = 40.0f;
    float elevation = 28.0f;
    // Above 1 magnifies about the picture's centre, below 1 shrinks.
    float zoom = 1.0f;
    // Degrees the picture's shorter side spans for a perspective camera,
    // which stands back so that the cloud's bounding sphere fills the view
    // (above 0 up to kMaxFieldOfView); 0 is the orthographic camera.
    float fov = 0.0f;
    // False fits what this view shows of the cloud into the picture. True
    // fits the sphere about the cloud's bounding box that holds every
    // point, the same for every azimuth: the frames of a turn keep one
    // scale and centre.
    bool frame_bounding_sphere = false;
};

inline constexpr float kMaxFieldOfView = 150.0f;

// The flat colour of every pixel that shows no sphere.
inline constexpr std::uint8_t kBackground[3] = {30, 32, 38};

// Throws std::length_error when the spheres would cover more than four
// billion pixels in all (a few very large spheres, or billions of points),
// and std::invalid_argument for a view that is not one (an angle that is
// not finite, an elevation beyond 90 degrees, a zoom that is not positive,
// a field of view outside 0 to kMaxFieldOfView).
Image renderPreview(const PointCloud& cloud, const PreviewSettings& settings);
// The same on the threads of `pool` (settings.threads is not used), so that
// a caller drawing and then writing a picture starts its threads once.
Image renderPreview(const PointCloud& cloud, const PreviewSettings& settings, WorkerPool& pool);

// The picture of `settings`' size, every pixel still to be drawn.
Image previewCanvas(const PreviewSettings& settings);

// Called with rows [row0, row1) of the picture once they are final, from
// the thread that drew them, each row once.
using PreviewRowsDone = std::function<void(std::size_t row0, std::size_t row1)>;

// Draws into `image`, a canvas of previewCanvas(settings), telling
// `rows_done` as rows are finished, so that the caller can write them out
// while the rest is drawn. Throws as renderPreview, and
// std::invalid_argument for a canvas of another size.
void renderPreview(const PointCloud& cloud, const PreviewSettings& settings, WorkerPool& pool,
                   Image& image, const PreviewRowsDone& rows_done);

}  // namespace kxrun
