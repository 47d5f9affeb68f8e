/*
 * Checks the STL, OBJ and VDB writers by writing a generated surface to a file and parsing the
 * bytes again. A Scene supplies the input: scattered points, the same points as a cloud, the level
 * set built from them and the mesh taken from that. A writer runs inside a callback given to the
 * temporary-file helper, which hands back what was written as a string for the tests to decode.
 * The last test instead passes a stream open only for reading and expects failure to be reported.
 */
#include "fixtures.hpp"
#include "level_set.hpp"
#include "mesh_encode.hpp"
#include "shell.hpp"
#include "vdb_encode.hpp"

#include <gtest/gtest.h>
#include <openvdb/io/Stream.h>
#include <openvdb/points/PointCount.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

namespace surface = kxrun::surface;

namespace {

// Members are initialised in the order they are declared, so points must stay ahead of cloud,
// which is built from it. The 0.06 given here is the radius the VDB test expects on each point.
struct Scene {
    std::vector<KtVector> points = surface_test::scatter(600, 1.0f, 5);
    kxrun::PointCloud cloud = surface_test::blocks(points, 0.06f, 200);
    openvdb::FloatGrid::Ptr grid;
    surface::Mesh mesh;
    Scene()
    {
        surface::LevelSetBuilder builder;
        for (const auto& b : cloud)
            builder.add(b);
        // The grid is finished only after every block has been added, and the mesh is then taken
        // from that grid.
        grid = builder.finish();
        mesh = surface::meshSurface(*grid);
    }
};

// What a writer put into a temporary stream.
template <typename Write>
std::string written(Write write)
{
    std::FILE* f = std::tmpfile();
    // A failed write is recorded but does not stop the helper, so the caller still gets whatever
    // bytes reached the file.
    EXPECT_TRUE(write(f));
    std::string bytes;
    // The stream was just written to; C requires repositioning before reading from it, and reading
    // has to start at byte 0.
    std::rewind(f);
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

float floatAt(const std::string& bytes, std::size_t at)
{
    float v;
    // Copied rather than cast because the offsets need not be aligned: the second STL record
    // starts at 84 + 50 = 134, which is not a multiple of 4.
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

}  // namespace

TEST(Writers, StlHoldsEveryTriangleWithItsOutwardNormal)
{
    const Scene s;
    const std::string stl = written([&](std::FILE* f) { return surface::writeStl(f, s.mesh); });
    // Binary STL has an 80-byte header and a 4-byte count, then 50 bytes per triangle: twelve
    // floats (48) and a 2-byte attribute. Two triangles would give 184 bytes.
    ASSERT_EQ(stl.size(), 84 + 50 * s.mesh.triangles.size());
    std::uint32_t count;
    std::memcpy(&count, stl.data() + 80, 4);
    ASSERT_EQ(count, s.mesh.triangles.size());
    for (std::size_t t = 0; t < count; ++t) {
        const std::size_t at = 84 + 50 * t;
        const openvdb::Vec3f n(floatAt(stl, at), floatAt(stl, at + 4), floatAt(stl, at + 8));
        openvdb::Vec3f v[3];
        for (std::size_t c = 0; c < 3; ++c) {
            // The normal fills the first 12 bytes of a record, so corner c starts at 12 + 12 * c;
            // the last corner ends at byte 48.
            v[c] = openvdb::Vec3f(floatAt(stl, at + 12 + 12 * c), floatAt(stl, at + 16 + 12 * c),
                                  floatAt(stl, at + 20 + 12 * c));
            ASSERT_EQ(v[c], s.mesh.vertices[s.mesh.triangles[t][c]]);
        }
        ASSERT_NEAR(n.length(), 1.0f, 1e-5f) << t;
        // A positive dot product means the stored normal lies on the side the corner order faces.
        ASSERT_GT(n.dot((v[1] - v[0]).cross(v[2] - v[0])), 0.0f) << t;
    }
}

TEST(Writers, ObjSharesVerticesAndReadsBackExactly)
{
    const Scene s;
    std::istringstream obj(written([&](std::FILE* f) { return surface::writeObj(f, s.mesh); }));
    surface::Mesh back;
    std::string tag;
    while (obj >> tag) {
        if (tag == "v") {
            openvdb::Vec3s v;
            obj >> v[0] >> v[1] >> v[2];
            back.vertices.push_back(v);
        } else {
            ASSERT_EQ(tag, "f");
            openvdb::Vec3I t;
            obj >> t[0] >> t[1] >> t[2];
            // OBJ counts vertices from 1, the mesh from 0: a face "1 2 3" becomes (0, 1, 2).
            back.triangles.push_back(t - openvdb::Vec3I(1));
        }
    }
    // Compared without tolerance, so the decimal text must carry enough digits to restore each
    // float exactly.
    EXPECT_EQ(back.vertices, s.mesh.vertices);
    EXPECT_EQ(back.triangles, s.mesh.triangles);
    EXPECT_EQ(surface_test::meshFault(back), "");
}

// Y up is a turn about x, not a mirror: (x, y, z) becomes (x, z, -y), the
// faces keep their winding, and each vertex's colour follows it.
TEST(Writers, ObjTurnsYUpAndColoursEachVertex)
{
    const Scene s;
    surface::VertexColours colours;
    // Red follows the vertex index, so a colour attached to a neighbouring vertex shows up. It
    // wraps at 256: vertex 300 gets 44.
    for (std::size_t i = 0; i < s.mesh.vertices.size(); ++i)
        colours.push_back({std::uint8_t(i % 256), 255, 0});
    std::istringstream obj(written([&](std::FILE* f) {
        surface::ObjStream stream(f, surface::ObjStyle{true, true});
        return stream.add(s.mesh, 1.0, std::numeric_limits<int>::min(), colours);
    }));
    std::string line;
    std::size_t v = 0, faces = 0;
    while (std::getline(obj, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "f") {
            ++faces;
            continue;
        }
        ASSERT_EQ(tag, "v") << line;
        ASSERT_LT(v, s.mesh.vertices.size());
        float p[3], c[3];
        ASSERT_TRUE(words >> p[0] >> p[1] >> p[2] >> c[0] >> c[1] >> c[2]) << line;
        const openvdb::Vec3s& q = s.mesh.vertices[v];
        // For example, (1, 2, 3) must be written as (1, 3, -2).
        EXPECT_EQ(openvdb::Vec3s(p[0], p[1], p[2]), openvdb::Vec3s(q[0], q[2], -q[1])) << line;
        EXPECT_EQ(c[0], float(colours[v][0]) / 255.0f) << line;
        EXPECT_EQ(c[1], 1.0f) << line;
        EXPECT_EQ(c[2], 0.0f) << line;
        ++v;
    }
    EXPECT_EQ(v, s.mesh.vertices.size());
    EXPECT_EQ(faces, s.mesh.triangles.size());
    // Colours that do not match the vertices are refused, not made up.
    colours.pop_back();
    // The helper expects its callback to return true, so the result is negated: a refusal by add
    // passes the check.
    written([&](std::FILE* f) {
        surface::ObjStream stream(f, surface::ObjStyle{true, true});
        return !stream.add(s.mesh, 1.0, std::numeric_limits<int>::min(), colours);
    });
}

TEST(Writers, VdbHoldsPointsRadiiNormalsAndTheLevelSet)
{
    const Scene s;
    // normals[k] belongs to points[k]; the matching below relies on that shared index.
    const auto normals = surface::surfaceNormals(*s.grid, s.points.data(), s.points.size());
    std::string error;
    const std::string bytes = written(
        [&](std::FILE* f) { return surface::writeVdb(f, *s.grid, s.cloud, normals, error); });
    std::istringstream in(bytes, std::ios::binary);
    const auto grids = openvdb::io::Stream(in).getGrids();
    ASSERT_EQ(grids->size(), 2u);
    const auto points = openvdb::gridPtrCast<openvdb::points::PointDataGrid>((*grids)[0]);
    const auto level = openvdb::gridPtrCast<openvdb::FloatGrid>((*grids)[1]);
    ASSERT_TRUE(points && level);
    EXPECT_EQ(points->getName(), "points");
    EXPECT_EQ(level->getName(), "surface");
    EXPECT_EQ(level->getGridClass(), openvdb::GRID_LEVEL_SET);
    EXPECT_EQ(level->activeVoxelCount(), s.grid->activeVoxelCount());
    EXPECT_EQ(openvdb::points::pointCount(points->tree()), s.points.size());

    // Every point comes back with its radius and its own normal.
    std::size_t matched = 0;
    for (auto leaf = points->tree().cbeginLeaf(); leaf; ++leaf) {
        openvdb::points::AttributeHandle<openvdb::Vec3f> where(leaf->constAttributeArray("P"));
        openvdb::points::AttributeHandle<float> pscale(leaf->constAttributeArray("pscale"));
        openvdb::points::AttributeHandle<openvdb::Vec3f> n(leaf->constAttributeArray("N"));
        for (auto i = leaf->beginIndexOn(); i; ++i) {
            // A point is stored as an offset from its voxel's centre in index space. An offset of
            // 0.25 in voxel 3 is index 3.25, which the grid's transform then turns into a world
            // position.
            const openvdb::Vec3d p = points->indexToWorld(where.get(*i) + i.getCoord().asVec3d());
            EXPECT_FLOAT_EQ(pscale.get(*i), 0.06f);
            // Leaves hold the points in their own order, so the original index is found by
            // searching for the nearly equal position.
            for (std::size_t k = 0; k < s.points.size(); ++k)
                if ((p - openvdb::Vec3d(s.points[k].x, s.points[k].y, s.points[k].z)).length() <
                    1e-6) {
                    // Adds 1 only if the normal is exactly equal. A point with a wrong normal, or
                    // with no match at all, leaves the total short of the point count.
                    matched += n.get(*i) == normals[k];
                    break;
                }
        }
    }
    EXPECT_EQ(matched, s.points.size());
}

TEST(Writers, VdbBytesDoNotDependOnThreads)
{
    std::string first;
    for (std::size_t threads : {std::size_t(1), std::size_t(4), std::size_t(15)}) {
        // The limit lasts as long as this object, so it is created before the Scene to cover
        // building the grid and mesh as well as writing.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        const Scene s;
        const auto normals = surface::surfaceNormals(*s.grid, s.points.data(), s.points.size());
        std::string error;
        const std::string bytes = written(
            [&](std::FILE* f) { return surface::writeVdb(f, *s.grid, s.cloud, normals, error); });
        // The single-thread run comes first and sets the reference for the runs with 4 and 15
        // threads.
        if (first.empty())
            first = bytes;
        EXPECT_EQ(bytes, first) << threads << " threads";
    }
}

TEST(Writers, ReportAStreamThatCannotBeWritten)
{
    const Scene s;
    // Opened for reading only, so writes to the stream fail whatever the device would accept.
    std::FILE* readonly = std::fopen("/dev/null", "r");
    ASSERT_NE(readonly, nullptr);
    std::string error;
    EXPECT_FALSE(surface::writeObj(readonly, s.mesh));
    EXPECT_FALSE(surface::writeStl(readonly, s.mesh));
    EXPECT_FALSE(surface::writeVdb(readonly, *s.grid, s.cloud, {}, error));
    EXPECT_NE(error, "");
    std::fclose(readonly);
}
