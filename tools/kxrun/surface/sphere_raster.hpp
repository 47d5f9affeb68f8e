// The raster of a union of spheres: for every voxel near them, the least of
// the spheres' own signed distances, computed directly on leaves of 8^3
// voxels. A surface built slab by slab calls it once per slab and pass, so it
// is made to be fast on many cores and to give bit-identical voxels whatever
// the slab, the thread count or the order of the points.
#pragma once

#include "base/point_block.hpp"

#include <openvdb/openvdb.h>

namespace kxrun::surface {

// The raster of the spheres of `cloud` over the leaves whose origin's x lies
// in [x0, x1) (index space of a grid of voxel size `dx`, voxel i centred at
// world i*dx; x0 and x1 multiples of 8): each voxel holds the least over the
// spheres of (distance from the voxel's centre to the sphere's centre) - radius,
// in scene units, active where that is below band*dx; other voxels of a leaf
// are inactive at band*dx, which is also the tree's background. A leaf with no
// active voxel is left out. Blocks whose radius is not positive and finite add
// nothing. Spheres anywhere in the cloud count, so a caller may pass the whole
// cloud; the result depends only on the spheres and the range, not on thread
// scheduling or on the order of the blocks and points.
//
// The one formula, every operation rounded to float:
//   c  = float(double(p) / dx)              the centre in index units, per axis
//   e  = float(i) - c                       per axis, i the voxel's index
//   d2 = (ex*ex + ey*ey) + ez*ez
//   v  = sqrt(d2) * float(dx) - radius
// and the least v over the spheres. sqrt and the rounding are monotonic, so
// the least v of one radius is that of the least d2; blocks of several radii
// take the least over the radii.
//
// Throws std::invalid_argument for a dx or band that is not positive and
// finite, or a range that is reversed or not on leaf boundaries, and
// std::range_error for a sphere with a centre that is not finite or lies
// more than 2^21 voxels from the origin, or that reaches further than 2^18
// voxels (beyond what a float index resolves or the tree can hold).
openvdb::FloatTree::Ptr rasteriseSpheres(const PointCloud& cloud, double dx, float band, int x0,
                                         int x1);

}  // namespace kxrun::surface
