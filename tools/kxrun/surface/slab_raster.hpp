// The raster of the spheres as the slabs of a surface read it: which of the
// cloud's blocks can reach a slab, and a window of raster that moves along
// x with the slabs.
#pragma once

#include "base/point_block.hpp"
#include "crossing_distance.hpp"

#include <openvdb/openvdb.h>

#include <memory>
#include <utility>
#include <vector>

namespace kxrun::surface {

// Band outside the surface in the finished level set, in voxels. The
// spheres are rasterised into a band of this half-width: outside, the
// minimum over the spheres is then already the exact distance to the union.
inline constexpr float kExteriorBand = 3.0f;

// The cloud's blocks with the span of their points along x, so that each
// slab's raster is handed only the blocks that can reach it. Throws when the
// voxel grid the spheres need is too large for the raster and the leaves'
// keys, or a centre is not finite.
class SpannedCloud {
public:
    SpannedCloud(const PointCloud& cloud, double dx, float maxRadius);

    // The columns of voxels the spheres' raster can reach, [first, last).
    std::pair<int, int> columns() const;

    // The blocks with a sphere that can reach a voxel of columns [x0, x1).
    PointCloud near(int x0, int x1) const;

private:
    struct Span {
        float lo, hi;
        float far;    // the largest coordinate's size
        bool finite;  // every coordinate is finite
    };
    void checkExtent() const;

    const PointCloud& cloud_;
    std::vector<Span> spans_;
    double dx_;
    double reach_;
};

// The raster over a window of columns that moves along x with the slabs.
// Neighbouring slabs need the same columns of raster around their seam; a
// leaf reads the same in every range, so the columns already built are
// copied from the window before rather than built again. Each window is a
// tree of its own, so that a slab can still read its window while the next
// one is built.
class RasterWindow {
public:
    RasterWindow(const SpannedCloud& cloud, double dx) : cloud_(cloud), dx_(dx) {}

    // The raster over the columns [from, to); `from` never goes back.
    std::shared_ptr<const openvdb::FloatTree> over(int from, int to);

private:
    const SpannedCloud& cloud_;
    double dx_;
    std::shared_ptr<const openvdb::FloatTree> tree_;
    int from_ = 0;
    int to_ = 0;
};

}  // namespace kxrun::surface
