/*
 * Measures a cloud and derives the Framing that project() uses to place its points on the screen.
 * The order is fixed: measureBounds gives the centre, viewBasis the axes, measureExtent the reach
 * along those axes from that centre, and one of the three fits combines them. A fit takes its
 * centre from the bounds again, so bounds, extent and view must belong together. The two measuring
 * passes split the points among the pool and merge the partial results afterwards.
 */
#include "framing.hpp"

#include <vector>

namespace kxrun::preview {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kMargin = 0.06f;   // of each side, left free around the cloud
constexpr float kMinSpan = 1e-6f;  // a cloud of one point still has a size

}  // namespace

// A fresh Bounds has its limits reversed (lo at the largest float, hi at the lowest), so merging
// one changes nothing and needs no special case.
void Bounds::add(const Bounds& o)
{
    lo = {std::min(lo.x, o.lo.x), std::min(lo.y, o.lo.y), std::min(lo.z, o.lo.z)};
    hi = {std::max(hi.x, o.hi.x), std::max(hi.y, o.hi.y), std::max(hi.z, o.hi.z)};
    rmax = std::max(rmax, o.rmax);
}

// For a box that never received a point the two limits cancel and the centre is the origin.
Vec Bounds::centre() const
{
    return {(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
}

void Extent::add(const Extent& o)
{
    x0 = std::min(x0, o.x0);
    x1 = std::max(x1, o.x1);
    y0 = std::min(y0, o.y0);
    y1 = std::max(y1, o.y1);
    d0 = std::min(d0, o.d0);
    d1 = std::max(d1, o.d1);
    reach = std::max(reach, o.reach);
    outer.add(o.outer);
}

Bounds measureBounds(const FlatCloud& cloud, std::size_t n, WorkerPool& pool)
{
    const PointParts cut(n, pool.threads());
    std::vector<Bounds> parts(cut.count());
    // Each part gathers into a local and stores it once in its own slot, so no lock is needed.
    cut.run(pool, [&](std::size_t part, std::size_t begin, std::size_t end) {
        Bounds b;
        cloud.forEach(begin, end, [&b](const KtVector& p, float radius) {
            // The running value comes first on purpose: a NaN coordinate fails the comparison, and
            // std::min and std::max then return their first argument.
            b.lo = {std::min(b.lo.x, p.x), std::min(b.lo.y, p.y), std::min(b.lo.z, p.z)};
            b.hi = {std::max(b.hi.x, p.x), std::max(b.hi.y, p.y), std::max(b.hi.z, p.z)};
            // The magnitude, because project() also sizes spheres by the absolute radius.
            b.rmax = std::max(b.rmax, std::fabs(radius));
        });
        parts[part] = b;
    });
    Bounds all;
    for (const Bounds& b : parts)
        all.add(b);
    return all;
}

ViewBasis viewBasis(float azimuth, float elevation)
{
    const float a = azimuth * kPi / 180.0f;
    const float e = elevation * kPi / 180.0f;
    const Vec toward_camera{std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
    ViewBasis v;
    v.forward = {-toward_camera.x, -toward_camera.y, -toward_camera.z};
    if (std::fabs(elevation) >= 90.0f) {
        // Along the vertical the cross product below vanishes (or, with
        // the rounding of cos, points the wrong way).
        v.forward = {0.0f, 0.0f, elevation > 0.0f ? -1.0f : 1.0f};
        v.right = {-std::sin(a), std::cos(a), 0.0f};
    } else {
        // At azimuth 0 and elevation 0, forward is (-1, 0, 0) and this gives (0, 1, 0), the same
        // as the formula in the vertical case.
        v.right = normalize(cross(v.forward, Vec{0.0f, 0.0f, 1.0f}));
    }
    // Both inputs are unit length and perpendicular, so the result needs no normalizing. Swapping
    // them would turn the picture upside down.
    v.up = cross(v.right, v.forward);
    return v;
}

Extent measureExtent(const FlatCloud& cloud, std::size_t n, Vec centre, const ViewBasis& view,
                     WorkerPool& pool)
{
    const PointParts cut(n, pool.threads());
    std::vector<Extent> parts(cut.count());
    cut.run(pool, [&](std::size_t part, std::size_t begin, std::size_t end) {
        Extent e;
        cloud.forEach(begin, end, [&](const KtVector& p, float) {
            // Offsets are taken from the centre, as in project(), so mid_x, mid_y and the depths
            // of a fit apply there unchanged. Radii are left out here; the fits add them through
            // rmax.
            const Vec d = sub(Vec{p.x, p.y, p.z}, centre);
            const float sx = dot(d, view.right);
            const float sy = dot(d, view.up);
            const float depth = dot(d, view.forward);
            e.x0 = std::min(e.x0, sx);
            e.x1 = std::max(e.x1, sx);
            e.y0 = std::min(e.y0, sy);
            e.y1 = std::max(e.y1, sy);
            e.d0 = std::min(e.d0, depth);
            e.d1 = std::max(e.d1, depth);
            const float distance = std::sqrt(dot(d, d));
            e.reach = std::max(e.reach, distance);
            e.outer.add(d.x, d.y, d.z, distance);
        });
        parts[part] = e;
    });
    Extent all;
    for (const Extent& e : parts)
        all.add(e);
    return all;
}

Framing fitExtent(const Bounds& bounds, const Extent& extent, const ViewBasis& view, int width,
                  int height, float zoom)
{
    Framing f;
    f.width = width;
    f.height = height;
    f.centre = bounds.centre();
    f.view = view;
    const float rmax = bounds.rmax;
    const float span_x = std::max(extent.x1 - extent.x0 + 2.0f * rmax, kMinSpan);
    const float span_y = std::max(extent.y1 - extent.y0 + 2.0f * rmax, kMinSpan);
    // The tighter side decides. With spans of 10 by 4 units in 1000 x 500 pixels, the margins
    // leave 880 / 10 = 88 and 440 / 4 = 110, so the scale is 88 before zoom.
    f.pixels_per_unit = std::min(static_cast<float>(width) * (1.0f - 2.0f * kMargin) / span_x,
                                 static_cast<float>(height) * (1.0f - 2.0f * kMargin) / span_y) *
                        zoom;
    f.units_per_pixel = 1.0f / f.pixels_per_unit;
    f.fixed_units_per_pixel = f.units_per_pixel;
    f.mid_x = (extent.x0 + extent.x1) * 0.5f;
    f.mid_y = (extent.y0 + extent.y1) * 0.5f;
    f.depth_span = std::max(extent.d1 - extent.d0 + 2.0f * rmax, kMinSpan);
    f.depth_near = extent.d0 - rmax;
    return f;
}

Framing fitBoundingSphere(const Bounds& bounds, const Extent& extent, const ViewBasis& view,
                          int width, int height, float zoom)
{
    Framing f;
    f.width = width;
    f.height = height;
    f.centre = bounds.centre();
    f.view = view;
    // No sphere's surface can lie farther from the centre than the farthest point plus the largest
    // radius, whatever the direction.
    const float radius = extent.reach + bounds.rmax;
    const float span = std::max(2.0f * radius, kMinSpan);
    f.pixels_per_unit =
        static_cast<float>(std::min(width, height)) * (1.0f - 2.0f * kMargin) / span * zoom;
    f.units_per_pixel = 1.0f / f.pixels_per_unit;
    f.fixed_units_per_pixel = f.units_per_pixel;
    // mid_x and mid_y keep their zeros, which puts the bounds' centre in the middle of the
    // picture. Depths then run from -radius to +radius.
    f.depth_span = span;
    f.depth_near = -radius;
    return f;
}

Framing fitPerspective(const Bounds& bounds, const Extent& extent, const ViewBasis& view, int width,
                       int height, float zoom, float fov)
{
    Framing f;
    f.width = width;
    f.height = height;
    f.centre = bounds.centre();
    f.view = view;
    // The minimum keeps the eye off the centre for a single point of radius 0, where the scale
    // would otherwise divide by zero.
    const float radius = std::max(extent.reach + bounds.rmax, kMinSpan);
    const float half = fov * 0.5f * kPi / 180.0f;
    // Sine rather than tangent, because the edge of the view touches the sphere instead of cutting
    // through it. With radius 1 and a field of 60 degrees the eye stands at 1 / sin(30) = 2, and
    // depths run from 1 to 3.
    f.eye_distance = radius / std::sin(half);
    // Zoom lengthens the focal length and leaves the eye in place, so the perspective itself does
    // not change.
    f.focal = static_cast<float>(std::min(width, height)) * 0.5f * (1.0f - 2.0f * kMargin) /
              std::tan(half) * zoom;
    // A value above zero is also what makes project() take the perspective path.
    f.inv_focal = 1.0f / f.focal;
    f.pixels_per_unit = f.focal / f.eye_distance;
    f.units_per_pixel = 1.0f / f.pixels_per_unit;
    // With no fixed part, unitsPerPixelAt() becomes depth / focal, which equals units_per_pixel at
    // the eye's distance from the centre.
    f.fixed_units_per_pixel = 0.0f;
    f.depth_near = f.eye_distance - radius;
    f.depth_span = 2.0f * radius;
    return f;
}

}  // namespace kxrun::preview
