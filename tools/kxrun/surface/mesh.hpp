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

// OpenVDB's volume-to-mesh at iso value 0 with the given adaptivity (0 to 1),
// each quad split into two triangles.
Mesh meshSurface(const openvdb::FloatGrid& surface, double adaptivity = 0.0);

}  // namespace kxrun::surface

namespace kxrun::surface {

// The cell (voxel column) a vertex of a mesh of `grid`'s voxel size lies in:
// the mesher puts each vertex strictly inside the cell whose crossings made
// it, a cell being named by its lowest corner.
int vertexColumn(const openvdb::Vec3s& vertex, double dx);

// The polygons of the surface that belong to the columns [x0, x1), from a
// grid exact over [x0 - 1, x1 + 1]: those of the edges whose lower end lies
// in the range, so that the slabs of a surface put together give the mesh of
// the whole. Vertices of cells in column x0 - 1 are also those of the slab
// before. `adaptivity` (0 to 1) is the mesher's: above 0 it merges the
// flatter cells of each leaf into larger faces.
Mesh meshSlab(const openvdb::FloatGrid& grid, int x0, int x1, double adaptivity = 0.0);

}  // namespace kxrun::surface
