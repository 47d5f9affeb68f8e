// Gaps sealed between spheres: regions of a raster that read as outside but
// that the far field cannot reach.
#pragma once

#include <openvdb/openvdb.h>

namespace kxrun::surface {

// The voxels of the raster's leaves that are outside (not negative) but not
// joined to the far field through outside voxels that share a face. Regions
// beyond the leaves (tiles and background) that are not negative count as
// the far field. The result does not depend on how the work is scheduled.
openvdb::BoolTree::Ptr sealedVoids(const openvdb::FloatTree& raster);

}  // namespace kxrun::surface
