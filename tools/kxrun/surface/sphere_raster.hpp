// The raster of a cloud of spheres over a slab of leaves: the least of the
// spheres' own signed distances at every voxel near them.
#pragma once

#include "point_block.hpp"

#include <openvdb/openvdb.h>

namespace kxrun::surface {

// The raster of the spheres of `cloud` over the leaves whose origin's x lies
// in [x0, x1) (index space of a grid of voxel size `dx`, voxel i centred at
// world i*dx; x0 and x1 multiples of 8): each voxel holds the least over the
// spheres of (distance from the voxel's centre to the sphere's centre) -
// radius, in scene units, active where that is below band*dx; other voxels
// of a leaf are inactive at band*dx, which is also the tree's background. A
// leaf with no active voxel is left out. Blocks whose radius is not positive
// and finite add nothing. The result depends only on the spheres and the
// range: a leaf reads the same in every range that holds it.
openvdb::FloatTree::Ptr rasteriseSpheres(const PointCloud& cloud, double dx, float band, int x0,
                                         int x1);

}  // namespace kxrun::surface
