// The surface of a point cloud: the signed distance to the union of its
// spheres, held in a narrow band around the zero crossing (negative inside).
// The spheres arrive block by block, so a caller can free each block once it
// has been added.
#pragma once

#include "point_block.hpp"

#include <openvdb/openvdb.h>

namespace kxrun::surface {

// The voxel size used when none is given: a third of the sphere diameter
// (radius / 1.5), so every sphere spans three voxels across. That is the
// finest sampling that still resolves the gap between neighbouring samples of
// the plug-in's grid (its spacing is 1.25 radii) and the coarsest at which the
// spheres' outline survives rasterisation.
float defaultVoxelSize(float radius);

// True for a voxel size the builder accepts: finite and positive.
bool validVoxelSize(float voxel);

class LevelSetBuilder {
public:
    // `voxel` in scene units; zero takes defaultVoxelSize of the first block
    // with a positive radius. Throws std::invalid_argument for a negative or
    // non-finite size.
    explicit LevelSetBuilder(float voxel = 0.0f);

    // Rasterises the block's spheres. Blocks whose radius is not positive
    // have no volume and add nothing. The block's memory is not kept.
    void add(const PointBlock& block);

    // The finished level set, grid class level set, named "surface": exact
    // distances outside, and inside deep enough that the centre of the
    // largest sphere added still reads its depth (see shell.hpp). Empty when
    // no sphere had a volume. The builder starts afresh afterwards.
    openvdb::FloatGrid::Ptr finish();

    // Zero until the voxel size is known.
    float voxelSize() const { return voxel_; }

private:
    void start(float voxel);

    float requested_ = 0.0f;
    float voxel_ = 0.0f;
    float maxRadius_ = 0.0f;
    openvdb::FloatGrid::Ptr raster_;
};

// Voxels of the level set's band inside the surface: enough for a depth of
// `radius` plus two voxels, so the shell test reads true depths around it.
float interiorBandVoxels(float radius, float voxel);

}  // namespace kxrun::surface
