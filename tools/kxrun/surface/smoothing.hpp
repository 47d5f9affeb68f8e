// A Gaussian-like filter of a level set's narrow band, read straight from
// the leaves' buffers: the mesh's smoothing is most of the surface's work
// with a filter that reads every neighbour through the tree.
#pragma once

#include <openvdb/openvdb.h>

namespace kxrun::surface {

// Voxels along each axis that `passes` of smoothLevelSet read on either
// side of a voxel.
inline constexpr int kSmoothingReachPerPass = 4;

// `passes` times, four box filters of width 3 along x, then y, then z: close
// to a Gaussian of 1.6 voxels' deviation a pass. Only active voxels change;
// each new value is the mean of the old ones along the axis, in a fixed
// order, so a voxel's result depends only on the values within the reach,
// not on the rest of the tree or the threads.
void smoothLevelSet(openvdb::FloatTree& tree, int passes);

}  // namespace kxrun::surface
