// The nearest-crossing search in its plainest form: every crossing of the
// neighbouring leaves, every voxel of its box. What the fast search must
// return bit for bit.
#pragma once

#include "crossing_distance.hpp"

namespace surface_test {

std::array<float, kxrun::surface::FloatLeaf::SIZE>
referenceNearestCrossings(const openvdb::Coord& origin, const kxrun::surface::CrossingIndex& index,
                          float reach);

}  // namespace surface_test
