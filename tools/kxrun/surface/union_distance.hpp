// The signed distance to a union of spheres, from their raster: a grid whose
// voxels hold the minimum of the spheres' own signed distances. Outside the
// union that minimum is already the exact distance; inside it is only the
// depth in the deepest single sphere, and gaps sealed between spheres read as
// outside. Both are put right here, for one slab of leaves at a time.
#pragma once

#include "crossing_distance.hpp"
#include "sealed_voids.hpp"

#include <openvdb/openvdb.h>

#include <vector>

namespace kxrun::surface {

// The least distance from the surface, in scene units, at which the far
// field still passes between spheres: the `passage` of the void map.
float farFieldPassage(float dx);

// Leaves of halo, beyond a range of leaves, that the raster must hold for
// unionDistanceLeaves to compute the range exactly.
int rasterHaloLeaves(float interiorVoxels);

// The leaves of the union's level set whose origin's x lies in [x0, x1):
// the raster's values outside, to `exteriorVoxels` voxels; inside, the
// distance to the nearest zero crossing of the outer surface, to
// `interiorVoxels` voxels deep. Voxels the void map finds sealed count as
// inside. Deeper voxels hold -exteriorVoxels voxels, inactive. The raster
// must hold exact values to at least one voxel on either side of its zero
// crossing, `exteriorVoxels` outside, and every leaf within
// rasterHaloLeaves(interiorVoxels) leaves of the range. The caller owns the
// leaves. The result does not depend on how the work is scheduled, and a
// leaf reads the same whichever range it was computed in.
std::vector<FloatLeaf*> unionDistanceLeaves(const openvdb::FloatTree& raster, const VoidMap& voids,
                                            float dx, float exteriorVoxels, float interiorVoxels,
                                            int x0, int x1);

}  // namespace kxrun::surface
