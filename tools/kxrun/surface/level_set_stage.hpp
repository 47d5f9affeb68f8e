// The surface stage itself, as the surface module runs it: the chunks in,
// the surface built slab by slab once the last one is in, the writers of
// meshes and level sets fed as it goes, and the writers of points given
// each chunk as soon as the slabs holding its points are built (see
// pipeline/surface_stage.hpp for the order).
#pragma once

#include "base/point_block.hpp"
#include "pipeline/surface_stage.hpp"

#include <cstddef>
#include <functional>
#include <memory>

namespace kxrun {

// The choices of the command line that shape the surface.
struct LevelSetSettings {
    float voxel = 0.0f;  // 0: the default for the radius
    bool shell = false;
    int smooth = 0;
    float adaptivity = 0.0f;
    float min_part = 0.0f;  // in voxels
};

// Hears of each chunk as the writers of points get it: its place in chunk
// order, and the block (with --shell only its spheres kept, always with
// their normals). Told of a chunk --shell emptied too, which no writer is
// given.
using ChunkHandedOn = std::function<void(std::size_t index, const PointBlock& block)>;

// A stage that hands on the chunks even when no writer takes points, when
// `on_chunk` is set.
std::unique_ptr<SurfaceStage> makeLevelSetStage(const LevelSetSettings& settings,
                                                ChunkHandedOn on_chunk = {});

}  // namespace kxrun
