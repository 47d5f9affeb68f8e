/*
 * Collects blocks in a slab surface, then builds them into one whole grid.
 */
#include "level_set.hpp"

namespace kxrun::surface {

LevelSetBuilder::LevelSetBuilder(float voxel) : requested_(voxel), surface_(voxel) {}

void LevelSetBuilder::add(const PointBlock& block)
{
    surface_.add(block);
}

openvdb::FloatGrid::Ptr LevelSetBuilder::finish()
{
    SlabOptions options;
    options.whole = true;
    openvdb::FloatGrid::Ptr grid = surface_.build(options, [](const SurfaceSlab&) {});
    // Taken before the next line replaces the surface they come from.
    openings_ = surface_.openings();
    surface_ = SlabSurface(requested_);
    return grid;
}

}  // namespace kxrun::surface
