#include "slab_raster.hpp"

#include "sphere_cells.hpp"
#include "sphere_raster.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace kxrun::surface {

namespace {

// Copies the leaves of `from` with origin x in [x0, x1) into `to`.
void copyLeaves(const openvdb::FloatTree& from, int x0, int x1, openvdb::FloatTree& to)
{
    for (auto leaf = from.cbeginLeaf(); leaf; ++leaf)
        if (leaf->origin().x() >= x0 && leaf->origin().x() < x1)
            to.addLeaf(new FloatLeaf(*leaf));
}

// Moves the leaves of `from` with origin x in [x0, x1) into `to`.
void moveLeaves(openvdb::FloatTree& from, int x0, int x1, openvdb::FloatTree& to)
{
    std::vector<openvdb::Coord> origins;
    for (auto leaf = from.cbeginLeaf(); leaf; ++leaf)
        if (leaf->origin().x() >= x0 && leaf->origin().x() < x1)
            origins.push_back(leaf->origin());
    for (const openvdb::Coord& o : origins)
        to.addLeaf(from.stealNode<FloatLeaf>(o, from.background(), false));
}

// A whole count, in three digits and an exponent where it is too large for
// any integer type.
std::string countText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, value < 1e15 ? "%.0f" : "%.3g", value);
    return text;
}

// A positive size in three digits, rounded up.
std::string sizeAtLeast(double value)
{
    const double scale = std::pow(10.0, std::floor(std::log10(value)) - 2.0);
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", std::ceil(value / scale) * scale);
    return text;
}

}  // namespace

SpannedCloud::SpannedCloud(const PointCloud& cloud, double dx, float maxRadius)
    : cloud_(cloud),
      spans_(cloud.size()),
      dx_(dx),
      reach_(double(maxRadius) / dx + kExteriorBand + 1.0)
{
    tbb::parallel_for(std::size_t(0), cloud.size(), [&](std::size_t b) {
        Span s{std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(), 0.0f, true};
        for (std::size_t i = 0; i < cloud[b].count; ++i) {
            const KtVector& p = cloud[b].points[i];
            s.lo = std::min(s.lo, p.x);
            s.hi = std::max(s.hi, p.x);
            s.far = std::max({s.far, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
            s.finite = s.finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
        }
        spans_[b] = s;
    });
    checkExtent();
}

// Leaves are found by their coordinates packed in 21 bits each (in leaves of
// 8 voxels), which holds 2^23 voxels of the origin every way, and the raster
// takes centres within raster::kMaxCentre (2^21). Refused here, the run says
// why and what to change.
void SpannedCloud::checkExtent() const
{
    constexpr double kLimit = raster::kMaxCentre - 1024.0;
    for (const Span& s : spans_) {
        if (!s.finite)
            throw std::invalid_argument("a sphere's centre is not a finite point");
        if (double(s.far) / dx_ + reach_ > kLimit) {
            // far / dx + radius / dx + the band stays below the limit from
            // this voxel size on.
            const double radius = (reach_ - kExteriorBand - 1.0) * dx_;
            const double fits = (double(s.far) + radius) / (kLimit - kExteriorBand - 1.0);
            throw std::length_error(
                "the surface's voxels are too small for the spheres' extent: their grid would "
                "reach " +
                countText(std::ceil(double(s.far) / dx_)) + " voxels from the centre (--voxel " +
                sizeAtLeast(fits) + " or larger fits)");
        }
    }
}

std::pair<int, int> SpannedCloud::columns() const
{
    float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
    for (const Span& s : spans_) {
        lo = std::min(lo, s.lo);
        hi = std::max(hi, s.hi);
    }
    return {int(std::floor(double(lo) / dx_ - reach_)),
            int(std::ceil(double(hi) / dx_ + reach_)) + 1};
}

PointCloud SpannedCloud::near(int x0, int x1) const
{
    PointCloud out;
    for (std::size_t b = 0; b < cloud_.size(); ++b)
        if (double(spans_[b].hi) / dx_ + reach_ >= x0 && double(spans_[b].lo) / dx_ - reach_ < x1)
            out.push_back(cloud_[b]);
    return out;
}

std::shared_ptr<const openvdb::FloatTree> RasterWindow::over(int from, int to)
{
    auto next = std::make_shared<openvdb::FloatTree>(kExteriorBand * float(dx_));
    int start = from;
    if (tree_ && from < to_ && from >= from_) {
        copyLeaves(*tree_, from, to_, *next);
        start = to_;
    }
    tree_.reset();
    if (start < to) {
        auto fresh = rasteriseSpheres(cloud_.near(start, to), dx_, kExteriorBand, start, to);
        moveLeaves(*fresh, start, to, *next);
    }
    tree_ = next;
    from_ = from;
    to_ = to;
    return next;
}

}  // namespace kxrun::surface
