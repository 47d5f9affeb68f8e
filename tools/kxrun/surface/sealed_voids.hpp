// Gaps sealed between spheres: regions of a raster that read as outside but
// that the far field cannot reach.
#pragma once

#include <openvdb/openvdb.h>

namespace kxrun::surface {

// The voxels of the raster's leaves that are outside (not negative) but not
// joined to the far field. The far field passes through voxels that share a
// face and lie at least `passage` (scene units) from the surface, so gaps
// narrower than that count as sealed; outside voxels next to the voxels it
// reaches (the surface's skin) are joined to it too. Regions beyond the
// leaves (tiles and background) that are not negative count as the far
// field. The result does not depend on how the work is scheduled.
openvdb::BoolTree::Ptr sealedVoids(const openvdb::FloatTree& raster, float passage);

}  // namespace kxrun::surface
