// The signed distance to a union of spheres, from their raster: a grid whose
// voxels hold the minimum of the spheres' own signed distances. Outside the
// union that minimum is already the exact distance; inside it is only the
// depth in the deepest single sphere, and gaps sealed between spheres read as
// outside. Both are put right here.
#pragma once

#include <openvdb/openvdb.h>

namespace kxrun::surface {

// The union's level set: the raster's values outside, to `exteriorVoxels`
// voxels; inside, the distance to the nearest zero crossing of the outer
// surface, to `interiorVoxels` voxels deep. Regions the outside cannot reach
// (sealed voids) count as inside. The raster must hold exact values to at
// least one voxel on either side of its zero crossing and `exteriorVoxels`
// outside. The result does not depend on how the work is scheduled.
openvdb::FloatGrid::Ptr unionDistance(const openvdb::FloatGrid& raster, float exteriorVoxels,
                                      float interiorVoxels);

}  // namespace kxrun::surface
