// One OpenVDB file holding the cloud and its surface: a points grid named
// "points" (positions, a float attribute "pscale" with each sphere's radius
// and a vector attribute "N" with its normal) and the level set "surface".
#pragma once

#include "base/point_block.hpp"

#include <openvdb/openvdb.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kxrun::surface {

// `normals` holds one normal per point of `cloud` in cloud order, or is
// empty (no "N" attribute). The file's identifier is derived from its
// contents, so the same data gives the same bytes. False on a write error
// (`error` says why).
bool writeVdb(std::FILE* out, const openvdb::FloatGrid& surface, const PointCloud& cloud,
              const std::vector<openvdb::Vec3f>& normals, std::string& error);

// The points grid alone, as written by writeVdb.
openvdb::GridBase::Ptr makePointsGrid(const PointCloud& cloud,
                                      const std::vector<openvdb::Vec3f>& normals, double voxel);

}  // namespace kxrun::surface
