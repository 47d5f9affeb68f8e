// The surface of a point cloud as one grid: the signed distance to the
// union of its spheres, held in a narrow band around the zero crossing
// (negative inside). Built slab by slab (slab_surface.hpp) and put together.
#pragma once

#include "base/point_block.hpp"
#include "slab_surface.hpp"

#include <openvdb/openvdb.h>

namespace kxrun::surface {

class LevelSetBuilder {
public:
    // `voxel` in scene units; zero takes defaultVoxelSize of the first block
    // with a positive radius. Throws std::invalid_argument for a negative or
    // non-finite size.
    explicit LevelSetBuilder(float voxel = 0.0f);

    // The block's spheres; its points must stay valid until finish().
    // Blocks whose radius is not positive have no volume and add nothing.
    void add(const PointBlock& block);

    // The finished level set, grid class level set, named "surface": exact
    // distances outside, and inside deep enough that the centre of the
    // largest sphere added still reads its depth (see shell.hpp). Empty when
    // no sphere had a volume. The builder starts afresh afterwards.
    openvdb::FloatGrid::Ptr finish();

    // The last finished surface's openings (SurfaceSlab::openings), for
    // shellPoints; null before the first finish().
    openvdb::BoolTree::ConstPtr openings() const { return openings_; }

    // Zero until the voxel size is known.
    float voxelSize() const { return surface_.voxelSize(); }

private:
    float requested_ = 0.0f;
    SlabSurface surface_;
    openvdb::BoolTree::ConstPtr openings_;
};

}  // namespace kxrun::surface
