#include "mesh.hpp"

#include <openvdb/tools/VolumeToMesh.h>

#include <utility>

namespace kxrun::surface {

Mesh meshSurface(const openvdb::FloatGrid& surface)
{
    Mesh mesh;
    std::vector<openvdb::Vec4I> quads;
    openvdb::tools::volumeToMesh(surface, mesh.vertices, mesh.triangles, quads, 0.0, 0.0, true);
    // OpenVDB winds its faces clockwise seen from outside a level set
    // (negative inside); each face is reversed.
    for (openvdb::Vec3I& t : mesh.triangles)
        std::swap(t[1], t[2]);
    mesh.triangles.reserve(mesh.triangles.size() + 2 * quads.size());
    for (const openvdb::Vec4I& q : quads) {
        mesh.triangles.emplace_back(q[0], q[2], q[1]);
        mesh.triangles.emplace_back(q[0], q[3], q[2]);
    }
    return mesh;
}

}  // namespace kxrun::surface
