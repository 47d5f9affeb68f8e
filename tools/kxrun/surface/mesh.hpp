// A closed triangle mesh of the level set's zero crossing.
#pragma once

#include <openvdb/openvdb.h>

#include <vector>

namespace kxrun::surface {

struct Mesh {
    std::vector<openvdb::Vec3s> vertices;
    // Vertex indices, counter-clockwise seen from outside.
    std::vector<openvdb::Vec3I> triangles;
};

// OpenVDB's volume-to-mesh at iso value 0 without adaptivity, each quad split
// into two triangles.
Mesh meshSurface(const openvdb::FloatGrid& surface);

}  // namespace kxrun::surface
