#include "mesh.hpp"

#include <openvdb/tools/VolumeToMesh.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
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

}  // namespace

Mesh meshSurface(const openvdb::FloatGrid& surface, double adaptivity)
{
    Mesh mesh;
    std::vector<openvdb::Vec4I> quads;
    openvdb::tools::volumeToMesh(surface, mesh.vertices, mesh.triangles, quads, 0.0, adaptivity,
                                 true);
    outwardTriangles(mesh.triangles, quads);
    return mesh;
}

int vertexColumn(const openvdb::Vec3s& vertex, double dx)
{
    return int(std::floor(double(vertex.x()) / dx));
}

namespace {

using Pools = openvdb::tools::PolygonPoolList;

// The faces of each pool of the mesher that belong to the columns
// [x0, x1), as triangles wound outward, pool after pool.
std::vector<openvdb::Vec3I> ownedTriangles(const Pools& pools, std::size_t poolCount,
                                           const std::vector<int>& column, int x0, int x1)
{
    // A face around an edge joins the cells on either side of it; the cell
    // furthest along x is the edge's own column.
    const auto owned = [&](const auto& face, int corners) {
        int c = std::numeric_limits<int>::min();
        for (int i = 0; i < corners; ++i)
            c = std::max(c, column[face[i]]);
        return c >= x0 && c < x1;
    };
    std::vector<std::size_t> first(poolCount + 1, 0);
    tbb::parallel_for(std::size_t(0), poolCount, [&](std::size_t p) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < pools[p].numQuads(); ++i)
            n += owned(pools[p].quad(i), 4) ? 2 : 0;
        for (std::size_t i = 0; i < pools[p].numTriangles(); ++i)
            n += owned(pools[p].triangle(i), 3) ? 1 : 0;
        first[p + 1] = n;
    });
    for (std::size_t p = 0; p < poolCount; ++p)
        first[p + 1] += first[p];
    std::vector<openvdb::Vec3I> triangles(first[poolCount]);
    // The mesher winds its faces clockwise seen from outside a level set
    // (negative inside): each is turned.
    tbb::parallel_for(std::size_t(0), poolCount, [&](std::size_t p) {
        std::size_t n = first[p];
        for (std::size_t i = 0; i < pools[p].numQuads(); ++i) {
            const openvdb::Vec4I& q = pools[p].quad(i);
            if (owned(q, 4)) {
                triangles[n++] = openvdb::Vec3I(q[0], q[2], q[1]);
                triangles[n++] = openvdb::Vec3I(q[0], q[3], q[2]);
            }
        }
        for (std::size_t i = 0; i < pools[p].numTriangles(); ++i) {
            const openvdb::Vec3I& t = pools[p].triangle(i);
            if (owned(t, 3))
                triangles[n++] = openvdb::Vec3I(t[0], t[2], t[1]);
        }
    });
    return triangles;
}

// Keeps the vertices the triangles use, in their order, and renumbers the
// triangles to match.
std::vector<openvdb::Vec3s> usedVertices(const openvdb::Vec3s* points, std::size_t count,
                                         std::vector<openvdb::Vec3I>& triangles)
{
    std::unique_ptr<std::atomic<unsigned char>[]> used(new std::atomic<unsigned char>[count]());
    tbb::parallel_for(std::size_t(0), triangles.size(), [&](std::size_t t) {
        for (int i = 0; i < 3; ++i)
            used[triangles[t][i]].store(1, std::memory_order_relaxed);
    });
    std::vector<openvdb::Index32> renumbered(count);
    openvdb::Index32 next = 0;
    for (std::size_t i = 0; i < count; ++i) {
        renumbered[i] = next;
        next += used[i].load(std::memory_order_relaxed);
    }
    std::vector<openvdb::Vec3s> vertices(next);
    tbb::parallel_for(std::size_t(0), count, [&](std::size_t i) {
        if (used[i].load(std::memory_order_relaxed) != 0)
            vertices[renumbered[i]] = points[i];
    });
    tbb::parallel_for(std::size_t(0), triangles.size(), [&](std::size_t t) {
        for (int i = 0; i < 3; ++i)
            triangles[t][i] = renumbered[triangles[t][i]];
    });
    return vertices;
}

}  // namespace

Mesh meshSlab(const openvdb::FloatGrid& grid, int x0, int x1, double adaptivity)
{
    openvdb::tools::VolumeToMesh mesher(0.0, adaptivity, true);
    mesher(grid);
    const std::size_t count = mesher.pointListSize();
    const openvdb::Vec3s* points = mesher.pointList().get();
    Mesh mesh;
    {
        const double dx = grid.voxelSize()[0];
        std::vector<int> column(count);
        tbb::parallel_for(std::size_t(0), count,
                          [&](std::size_t i) { column[i] = vertexColumn(points[i], dx); });
        mesh.triangles =
            ownedTriangles(mesher.polygonPoolList(), mesher.polygonPoolListSize(), column, x0, x1);
    }
    // A large slab's mesh is a good share of the run's memory: what the
    // mesher made goes as soon as it has been copied.
    mesher.polygonPoolList().reset();
    mesh.vertices = usedVertices(points, count, mesh.triangles);
    return mesh;
}

}  // namespace kxrun::surface
