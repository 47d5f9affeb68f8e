/*
 * Finds the first sphere a ray meets by listing the spheres in grid cells once and testing those
 * in the cells the ray passes. The constructor sets the box, the cell size and the lists, which
 * the other methods read without changing. firstHit clips the ray to the box and steps from cell
 * to cell, with hitDistance measuring each candidate. parallelRays needs just the box corners to
 * lay out rays in the form firstHit takes.
 */
#include "sphere_rays.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kxrun_test {

namespace {

double dot(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 unit(const Vec3& a)
{
    const double l = std::sqrt(dot(a, a));
    return {a[0] / l, a[1] / l, a[2] / l};
}

// Distance along the ray to the sphere's surface where the ray enters it,
// or infinity when it misses. An origin inside counts as a hit at 0.
double hitDistance(const Sphere& s, const Vec3& o, const Vec3& d)
{
    const Vec3 oc{o[0] - s.centre[0], o[1] - s.centre[1], o[2] - s.centre[2]};
    // With d of unit length, the hit solves t * t + 2 * b * t + c = 0. Aimed from 5 away at the
    // centre of a sphere of radius 1, b = -5, c = 24 and disc = 1, so the distance is 4.
    const double b = dot(oc, d);
    const double c = dot(oc, oc) - s.radius * s.radius;
    if (c <= 0.0)
        return 0.0;
    const double disc = b * b - c;
    // The origin is outside by now, so a positive b means the sphere lies behind it.
    if (disc < 0.0 || b > 0.0)
        return std::numeric_limits<double>::infinity();
    return -b - std::sqrt(disc);
}

const std::vector<std::uint32_t> kNoSpheres;

}  // namespace

SphereScene::SphereScene(std::vector<Sphere> spheres) : spheres_(std::move(spheres))
{
    // An empty scene keeps both corners at zero and has no cells, so firstHit has to test for it
    // before walking.
    if (spheres_.empty())
        return;
    double largest = 0.0;
    low_ = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
            std::numeric_limits<double>::max()};
    high_ = {-low_[0], -low_[1], -low_[2]};
    for (const Sphere& s : spheres_) {
        largest = std::max(largest, s.radius);
        for (std::size_t a = 0; a < 3; ++a) {
            low_[a] = std::min(low_[a], s.centre[a] - s.radius);
            high_[a] = std::max(high_[a], s.centre[a] + s.radius);
        }
    }
    // Cells two radii wide: a sphere lies in at most eight of them.
    cell_ = largest > 0.0 ? 2.0 * largest : 1.0;
    for (std::size_t a = 0; a < 3; ++a)
        dims_[a] = std::max(1, int(std::ceil((high_[a] - low_[a]) / cell_)));
    cells_.resize(std::size_t(dims_[0]) * std::size_t(dims_[1]) * std::size_t(dims_[2]));
    for (std::size_t i = 0; i < spheres_.size(); ++i) {
        std::array<int, 3> from{}, to{};
        for (std::size_t a = 0; a < 3; ++a) {
            const Sphere& s = spheres_[i];
            from[a] = std::clamp(int((s.centre[a] - s.radius - low_[a]) / cell_), 0, dims_[a] - 1);
            // A far side on the box's upper face falls one past the last cell: 4 / 2 = 2 where the
            // cells are 0 and 1, hence the clamp.
            to[a] = std::clamp(int((s.centre[a] + s.radius - low_[a]) / cell_), 0, dims_[a] - 1);
        }
        for (int x = from[0]; x <= to[0]; ++x)
            for (int y = from[1]; y <= to[1]; ++y)
                for (int z = from[2]; z <= to[2]; ++z)
                    cells_[index(x, y, z)].push_back(std::uint32_t(i));
    }
}

const std::vector<std::uint32_t>& SphereScene::cell(int x, int y, int z) const
{
    if (x < 0 || y < 0 || z < 0 || x >= dims_[0] || y >= dims_[1] || z >= dims_[2])
        return kNoSpheres;
    return cells_[index(x, y, z)];
}

std::size_t SphereScene::index(int x, int y, int z) const
{
    // z runs fastest: with dims 2, 3, 4, cell (1, 2, 3) is (1 * 3 + 2) * 4 + 3 = 23, the last of
    // 24.
    return (std::size_t(x) * std::size_t(dims_[1]) + std::size_t(y)) * std::size_t(dims_[2]) +
           std::size_t(z);
}

std::size_t SphereScene::firstHit(const Vec3& origin, const Vec3& d, double* distance) const
{
    if (distance != nullptr)
        *distance = std::numeric_limits<double>::infinity();
    if (spheres_.empty())
        return kMiss;
    // Where the ray is inside the box.
    double enter = 0.0, leave = std::numeric_limits<double>::infinity();
    for (std::size_t a = 0; a < 3; ++a) {
        // A ray parallel to these two faces stays between them or misses; dividing by its zero
        // component could give NaN.
        if (d[a] == 0.0) {
            if (origin[a] < low_[a] || origin[a] > high_[a])
                return kMiss;
            continue;
        }
        double t0 = (low_[a] - origin[a]) / d[a], t1 = (high_[a] - origin[a]) / d[a];
        if (t0 > t1)
            std::swap(t0, t1);
        // enter starts at 0, so a box wholly behind the origin ends with leave below enter.
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
    }
    if (enter > leave)
        return kMiss;
    // Walk the cells the ray crosses, in order; a hit inside the cell being
    // walked cannot be beaten by a sphere of a later cell.
    std::array<int, 3> c{}, step{};
    std::array<double, 3> next{}, delta{};
    for (std::size_t a = 0; a < 3; ++a) {
        const double p = origin[a] + enter * d[a];
        c[a] = std::clamp(int((p - low_[a]) / cell_), 0, dims_[a] - 1);
        step[a] = d[a] > 0.0 ? 1 : -1;
        if (d[a] == 0.0) {
            next[a] = delta[a] = std::numeric_limits<double>::infinity();
        } else {
            // next counts from the origin, not from the entry point. With low 0, cells 2 wide,
            // origin -3 and direction +1, the ray enters at 3, reaches the edge at 5, and then
            // meets one every 2.
            const double edge = low_[a] + (c[a] + (d[a] > 0.0 ? 1 : 0)) * cell_;
            next[a] = (edge - origin[a]) / d[a];
            delta[a] = cell_ / std::fabs(d[a]);
        }
    }
    std::size_t best = kMiss;
    double bestT = std::numeric_limits<double>::infinity();
    for (;;) {
        for (std::uint32_t i : cell(c[0], c[1], c[2])) {
            const double t = hitDistance(spheres_[i], origin, d);
            if (std::isinf(t))
                continue;
            if (t < bestT || (t == bestT && i < best)) {
                bestT = t;
                best = i;
            }
        }
        const std::size_t a =
            next[0] < next[1] ? (next[0] < next[2] ? 0 : 2) : (next[1] < next[2] ? 1 : 2);
        c[a] += step[a];
        // next[a] is still where the ray leaves the cell just tested, so it may grow only after
        // this check. A sphere listed here can be hit farther on, where one from a later cell may
        // be nearer, so a hit ends the walk only if it lies no farther than that boundary.
        if (bestT <= next[a] || next[a] > leave || c[a] < 0 || c[a] >= dims_[a]) {
            if (distance != nullptr)
                *distance = bestT;
            return best;
        }
        next[a] += delta[a];
    }
}

std::vector<std::pair<Vec3, Vec3>> parallelRays(const SphereScene& scene, const Vec3& direction,
                                                double spacing)
{
    const Vec3 d = unit(direction);
    // The helper must not be near parallel to d, or the cross product would shrink towards zero.
    // Once d[0] reaches 0.9, d[1] is at most about 0.44, so the y axis will do.
    const Vec3 helper = std::fabs(d[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    const Vec3 u = unit(cross(d, helper)), v = cross(d, u);
    const Vec3& lo = scene.low();
    const Vec3& hi = scene.high();
    const Vec3 mid{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    // The box's shadow on the plane across the rays, and its depth along them.
    double umax = 0.0, vmax = 0.0, depth = 0.0;
    for (int k = 0; k < 8; ++k) {
        const Vec3 corner{(k & 1 ? hi[0] : lo[0]) - mid[0], (k & 2 ? hi[1] : lo[1]) - mid[1],
                          (k & 4 ? hi[2] : lo[2]) - mid[2]};
        umax = std::max(umax, std::fabs(dot(corner, u)));
        vmax = std::max(vmax, std::fabs(dot(corner, v)));
        depth = std::max(depth, std::fabs(dot(corner, d)));
    }
    const int nu = int(std::ceil(umax / spacing)), nv = int(std::ceil(vmax / spacing));
    std::vector<std::pair<Vec3, Vec3>> rays;
    rays.reserve(std::size_t(2 * nu) * std::size_t(2 * nv));
    for (int i = -nu; i < nu; ++i)
        for (int j = -nv; j < nv; ++j) {
            // Half steps place the rays evenly about the middle: umax 2.2 at spacing 1 gives nu =
            // 3 and offsets from -2.5 to 2.5.
            const double a = (i + 0.5) * spacing, b = (j + 0.5) * spacing;
            Vec3 o;
            for (std::size_t k = 0; k < 3; ++k)
                o[k] = mid[k] + a * u[k] + b * v[k] - (depth + 1.0) * d[k];
            rays.emplace_back(o, d);
        }
    return rays;
}

}  // namespace kxrun_test
