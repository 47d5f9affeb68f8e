// The surface of a run's spheres as the writers of .vdb, .obj and .stl
// read it: the whole level set, and the mesh slab by slab.
#pragma once

#include "base/colour.hpp"
#include "slab_surface.hpp"

#include <openvdb/openvdb.h>

namespace kxrun {

struct SurfaceData {
    explicit SurfaceData(openvdb::FloatGrid::ConstPtr level_set) : grid(std::move(level_set)) {}

    const openvdb::FloatGrid::ConstPtr grid;
};

// One slab of the surface, with its share of the mesh: the slabs' meshes
// together are the mesh of the whole, the vertices of the cells at a slab's
// lower edge being those of the slab before it.
struct SurfacePart {
    const surface::SurfaceSlab& slab;
    double voxel;
    // How the cloud's points are coloured, for the vertices of its mesh.
    const CloudColouring& colouring;
};

}  // namespace kxrun
