// Where the camera looks from and how the cloud fills the picture: the
// cloud's bounds, the camera's axes, the cloud's extent along them, and
// the projection of a point to a sphere on the screen.
#pragma once

#include "base/colour.hpp"
#include "base/worker_pool.hpp"
#include "flat_cloud.hpp"
#include "geometry.hpp"

#include <cstddef>
#include <limits>

namespace kxrun::preview {

// Bounding box (for the centre) and largest radius (for the margins).
struct Bounds {
    Vec lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
           std::numeric_limits<float>::max()};
    Vec hi{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
           -std::numeric_limits<float>::max()};
    float rmax = 0.0f;
    void add(const Bounds& o);
    Vec centre() const;
};

// Minima and maxima combine exactly, so any split of the points among the
// pool's threads gives the same bounds.
Bounds measureBounds(const FlatCloud& cloud, std::size_t n, WorkerPool& pool);

// The camera's axes in world space: `forward` points away from the eye,
// `up` stays in the plane of `forward` and the world's vertical (z).
struct ViewBasis {
    Vec right, up, forward;
};

// The eye on the unit sphere at `azimuth` degrees around z from +x and
// `elevation` degrees above the horizon (-90 to 90). Straight above or
// below, `right` is what it is just short of there.
ViewBasis viewBasis(float azimuth, float elevation);

// Extent of the projected centres on the camera's axes; combined exactly,
// so any split of the work gives the same figures.
struct Extent {
    float x0 = std::numeric_limits<float>::max(), x1 = -std::numeric_limits<float>::max();
    float y0 = std::numeric_limits<float>::max(), y1 = -std::numeric_limits<float>::max();
    float d0 = std::numeric_limits<float>::max(), d1 = -std::numeric_limits<float>::max();
    float reach = 0.0f;  // farthest centre from the box's centre
    // The centres' outer surface about the box's centre: what ranks the
    // distances that colour the spheres, as in the outputs that store
    // colours. Measured in the same pass, which has the distances at hand.
    OuterReach outer;
    void add(const Extent& o);
};

Extent measureExtent(const FlatCloud& cloud, std::size_t n, Vec centre, const ViewBasis& view,
                     WorkerPool& pool);

// A sphere on the screen: pixel coordinates of its centre, depth of the
// centre along the view direction (world units, larger is farther), radius
// in pixels, and where its colour lies on the ramp.
struct ScreenSphere {
    float px, py, depth, r, tint;
};

// The mapping from world to picture, fixed once the cloud is measured.
struct Framing {
    int width = 0, height = 0;
    Vec centre{0, 0, 0};
    ViewBasis view{};
    float pixels_per_unit = 1.0f;  // at the cloud's centre
    float units_per_pixel = 1.0f;  // at the cloud's centre
    // A perspective camera: the eye this far before the centre, and the
    // reciprocal of its focal length in pixels (0 for the orthographic
    // camera, whose scale is the same at every depth).
    float eye_distance = 0.0f;
    float focal = 0.0f;
    float inv_focal = 0.0f;
    // World units a pixel spans at `depth` (as ScreenSphere's): for the
    // orthographic camera units_per_pixel exactly, whatever the depth.
    float unitsPerPixelAt(float depth) const { return fixed_units_per_pixel + depth * inv_focal; }
    float fixed_units_per_pixel = 1.0f;  // units_per_pixel, or 0 in perspective
    float mid_x = 0.0f, mid_y = 0.0f;    // middle of the extent, on the camera's axes
    const ColourRamp* ramp = nullptr;    // the tint of each distance from the centre
    float depth_near = 0.0f;             // nearest depth a sphere surface can have
    float depth_span = 1.0f;             // from there to the farthest
};

// Fits the extent, radius included, inside the picture's margins, then
// magnifies by `zoom`.
Framing fitExtent(const Bounds& bounds, const Extent& extent, const ViewBasis& view, int width,
                  int height, float zoom);
// Fits the sphere about the bounds' centre through the farthest sphere
// surface instead: the same scale and centre from every direction.
Framing fitBoundingSphere(const Bounds& bounds, const Extent& extent, const ViewBasis& view,
                          int width, int height, float zoom);

// The perspective camera with a field of view of `fov` degrees across the
// picture's shorter side (0 to 150, not 0), placed so that the sphere about
// the bounds' centre through the farthest sphere surface fills the view
// inside the margins, then magnified by `zoom`.
Framing fitPerspective(const Bounds& bounds, const Extent& extent, const ViewBasis& view, int width,
                       int height, float zoom, float fov);

// A sphere always covers its centre pixel.
inline constexpr float kMinPixelRadius = 0.75f;

// The perspective projection: depth is the distance from the eye along
// the view, and the size shrinks with it. A sphere is drawn as the disc of
// its centre's scale, which for the small spheres of a cloud is what the
// eye sees to well under a pixel.
inline ScreenSphere projectPerspective(const Framing& f, const Vec& d, float radius)
{
    ScreenSphere s;
    s.depth = dot(d, f.view.forward) + f.eye_distance;
    const float scale = s.depth > 0.0f ? f.focal / s.depth : 0.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    s.px = s.depth > 0.0f ? static_cast<float>(f.width) * 0.5f + dot(d, f.view.right) * scale : nan;
    s.py = s.depth > 0.0f ? static_cast<float>(f.height) * 0.5f - dot(d, f.view.up) * scale : nan;
    s.r = std::max(std::fabs(radius) * scale, kMinPixelRadius);
    s.tint = f.ramp != nullptr ? f.ramp->tint(std::sqrt(dot(d, d))) : 0.0f;
    return s;
}

inline ScreenSphere project(const Framing& f, const KtVector& p, float radius)
{
    const Vec d = sub(Vec{p.x, p.y, p.z}, f.centre);
    if (f.inv_focal > 0.0f)
        return projectPerspective(f, d, radius);
    ScreenSphere s;
    s.px =
        static_cast<float>(f.width) * 0.5f + (dot(d, f.view.right) - f.mid_x) * f.pixels_per_unit;
    s.py = static_cast<float>(f.height) * 0.5f - (dot(d, f.view.up) - f.mid_y) * f.pixels_per_unit;
    s.depth = dot(d, f.view.forward);
    s.r = std::max(std::fabs(radius) * f.pixels_per_unit, kMinPixelRadius);
    s.tint = f.ramp != nullptr ? f.ramp->tint(std::sqrt(dot(d, d))) : 0.0f;
    return s;
}

}  // namespace kxrun::preview
