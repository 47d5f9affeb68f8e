// The surface of a run's spheres as the writers of .vdb, .obj and .stl
// read it: the level set, and its mesh made once for whichever needs it.
#pragma once

#include "mesh.hpp"

#include <openvdb/openvdb.h>

#include <optional>

namespace kxrun {

struct SurfaceData {
    explicit SurfaceData(openvdb::FloatGrid::ConstPtr level_set) : grid(std::move(level_set)) {}

    const openvdb::FloatGrid::ConstPtr grid;

    // The OBJ and the STL of one run are the same mesh: made on first use.
    // Not for concurrent use.
    const surface::Mesh& mesh() const
    {
        if (!mesh_)
            mesh_ = surface::meshSurface(*grid);
        return *mesh_;
    }

private:
    mutable std::optional<surface::Mesh> mesh_;
};

}  // namespace kxrun
