#include "mesh.hpp"

#include <openvdb/tools/VolumeToMesh.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kxrun::surface {

namespace {

// Quads as two triangles each and every face turned to wind outward: the
// mesher winds its faces clockwise seen from outside a level set (negative
// inside).
void outwardTriangles(std::vector<openvdb::Vec3I>& triangles,
                      const std::vector<openvdb::Vec4I>& quads)
{
    for (openvdb::Vec3I& t : triangles)
        std::swap(t[1], t[2]);
    triangles.reserve(triangles.size() + 2 * quads.size());
    for (const openvdb::Vec4I& q : quads) {
        triangles.emplace_back(q[0], q[2], q[1]);
        triangles.emplace_back(q[0], q[3], q[2]);
    }
}

// The mesh with only the vertices its triangles use, in the order of first
// use.
Mesh compacted(const Mesh& mesh)
{
    constexpr auto kUnused = std::numeric_limits<openvdb::Index32>::max();
    std::vector<openvdb::Index32> renumbered(mesh.vertices.size(), kUnused);
    Mesh out;
    out.triangles.reserve(mesh.triangles.size());
    for (const openvdb::Vec3I& t : mesh.triangles) {
        openvdb::Vec3I kept;
        for (int i = 0; i < 3; ++i) {
            openvdb::Index32& n = renumbered[t[i]];
            if (n == kUnused) {
                n = openvdb::Index32(out.vertices.size());
                out.vertices.push_back(mesh.vertices[t[i]]);
            }
            kept[i] = n;
        }
        out.triangles.push_back(kept);
    }
    return out;
}

}  // namespace

Mesh meshSurface(const openvdb::FloatGrid& surface)
{
    Mesh mesh;
    std::vector<openvdb::Vec4I> quads;
    openvdb::tools::volumeToMesh(surface, mesh.vertices, mesh.triangles, quads, 0.0, 0.0, true);
    outwardTriangles(mesh.triangles, quads);
    return mesh;
}

int vertexColumn(const openvdb::Vec3s& vertex, double dx)
{
    return int(std::floor(double(vertex.x()) / dx));
}

Mesh meshSlab(const openvdb::FloatGrid& grid, int x0, int x1)
{
    Mesh all;
    std::vector<openvdb::Vec4I> quads;
    openvdb::tools::volumeToMesh(grid, all.vertices, all.triangles, quads, 0.0, 0.0, true);
    // A face around an edge joins the cells on either side of it; the cell
    // furthest along x is the edge's own column.
    const double dx = grid.voxelSize()[0];
    const auto owned = [&](const auto& face, int corners) {
        int column = std::numeric_limits<int>::min();
        for (int i = 0; i < corners; ++i)
            column = std::max(column, vertexColumn(all.vertices[face[i]], dx));
        return column >= x0 && column < x1;
    };
    const auto ownedQuads = std::remove_if(quads.begin(), quads.end(),
                                           [&](const openvdb::Vec4I& q) { return !owned(q, 4); });
    quads.erase(ownedQuads, quads.end());
    const auto ownedTriangles =
        std::remove_if(all.triangles.begin(), all.triangles.end(),
                       [&](const openvdb::Vec3I& t) { return !owned(t, 3); });
    all.triangles.erase(ownedTriangles, all.triangles.end());
    outwardTriangles(all.triangles, quads);
    return compacted(all);
}

}  // namespace kxrun::surface
