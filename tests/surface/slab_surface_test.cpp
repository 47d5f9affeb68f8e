// The surface built in slabs across x must be the surface of the whole:
// the same level set whatever the slabs' width, and slab meshes that join
// into the mesh of the whole grid.
#include "fixtures.hpp"
#include "slab_surface.hpp"
#include "smoothing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kxrun::surface::Mesh;
using kxrun::surface::SlabOptions;
using kxrun::surface::SlabSurface;
using kxrun::surface::SurfaceSlab;

std::string treeBytes(const openvdb::FloatGrid& grid)
{
    std::ostringstream os(std::ios::binary);
    grid.writeTopology(os);
    grid.writeBuffers(os);
    return os.str();
}

// A triangle as its corners' coordinates, rotated to start at the least
// corner so that the same face reads the same from any mesh.
using Face = std::array<float, 9>;

std::vector<Face> faces(const Mesh& mesh)
{
    std::vector<Face> out;
    for (const openvdb::Vec3I& t : mesh.triangles) {
        std::array<openvdb::Vec3s, 3> c{mesh.vertices[t[0]], mesh.vertices[t[1]],
                                        mesh.vertices[t[2]]};
        const auto least = std::min_element(c.begin(), c.end(), [](const auto& a, const auto& b) {
            return std::lexicographical_compare(a.asPointer(), a.asPointer() + 3, b.asPointer(),
                                                b.asPointer() + 3);
        });
        std::rotate(c.begin(), least, c.end());
        Face f;
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                f[std::size_t(3 * i + k)] = c[std::size_t(i)][k];
        out.push_back(f);
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct Built {
    openvdb::FloatGrid::Ptr whole;
    std::vector<Face> slabFaces;
    int slabs = 0;
    // The voxels of the channels the shell test keeps the lining of, sorted.
    std::vector<std::array<int, 3>> openings;
};

std::vector<std::array<int, 3>> voxelsOf(const openvdb::BoolTree::ConstPtr& tree)
{
    std::vector<std::array<int, 3>> out;
    if (tree)
        for (auto it = tree->cbeginValueOn(); it; ++it)
            out.push_back({it.getCoord().x(), it.getCoord().y(), it.getCoord().z()});
    std::sort(out.begin(), out.end());
    return out;
}

// How the mesh is made: the smoothing filter's passes and the mesher's
// adaptivity.
struct MeshStyle {
    int smooth = 0;
    double adaptivity = 0.0;
};

Built build(const kxrun::PointCloud& cloud, float voxel, int slab_leaves, MeshStyle style = {})
{
    SlabSurface surface(voxel);
    for (const kxrun::PointBlock& b : cloud)
        surface.add(b);
    SlabOptions options;
    options.mesh = true;
    options.whole = true;
    options.slab_leaves = slab_leaves;
    options.smooth = style.smooth;
    options.adaptivity = style.adaptivity;
    Built out;
    Mesh joined;
    out.whole = surface.build(options, [&](const SurfaceSlab& slab) {
        ++out.slabs;
        const auto first = openvdb::Index32(joined.vertices.size());
        joined.vertices.insert(joined.vertices.end(), slab.mesh.vertices.begin(),
                               slab.mesh.vertices.end());
        for (const openvdb::Vec3I& t : slab.mesh.triangles)
            joined.triangles.push_back(t + openvdb::Vec3I(first));
    });
    out.slabFaces = faces(joined);
    out.openings = voxelsOf(surface.openings());
    return out;
}

TEST(SlabSurface, SlabsOfAnyWidthMakeTheSurfaceOfTheWhole)
{
    // An irregular cluster with tunnels and sealed gaps, 60 voxels across.
    const auto points = surface_test::scatter(4000, 2.0f, 11);
    const auto cloud = surface_test::blocks(points, 0.06f, 700);
    const Built one = build(cloud, 0.04f, 1000);
    ASSERT_LE(one.slabs, 2);  // slabs lie at fixed places: x = 0 may divide it
    const std::vector<Face> wholeFaces = faces(kxrun::surface::meshSurface(*one.whole));
    ASSERT_GT(wholeFaces.size(), 1000u);
    EXPECT_EQ(one.slabFaces, wholeFaces);
    ASSERT_FALSE(one.openings.empty()) << "the cluster has no channel the surface shows closed";
    for (int leaves : {1, 2, 3}) {
        const Built thin = build(cloud, 0.04f, leaves);
        EXPECT_GT(thin.slabs, one.slabs) << leaves;
        EXPECT_EQ(treeBytes(*thin.whole), treeBytes(*one.whole)) << leaves << " leaves a slab";
        EXPECT_EQ(thin.slabFaces, wholeFaces) << leaves << " leaves a slab";
        EXPECT_TRUE(thin.openings == one.openings) << leaves << " leaves a slab";
    }
}

// The smoothing filter reads a halo beyond each slab and the mesher merges
// cells within leaves: neither may let the seams between slabs show. The
// whole grid filtered and meshed at once is the reference.
TEST(SlabSurface, SmoothedAndAdaptiveMeshesDoNotDependOnTheSlabs)
{
    const auto points = surface_test::scatter(4000, 2.0f, 11);
    const auto cloud = surface_test::blocks(points, 0.06f, 700);
    const MeshStyle styles[] = {{1, 0.0}, {3, 0.0}, {0, 0.5}, {2, 0.3}};
    for (const MeshStyle& style : styles) {
        const Built one = build(cloud, 0.04f, 1000, style);
        openvdb::FloatGrid::Ptr smoothed = one.whole->deepCopy();
        if (style.smooth > 0)
            kxrun::surface::smoothLevelSet(smoothed->tree(), style.smooth);
        const std::vector<Face> wholeFaces =
            faces(kxrun::surface::meshSurface(*smoothed, style.adaptivity));
        ASSERT_GT(wholeFaces.size(), 500u);
        const std::string label = "smooth " + std::to_string(style.smooth) + ", adaptivity " +
                                  std::to_string(style.adaptivity);
        EXPECT_TRUE(one.slabFaces == wholeFaces)
            << label << ": " << one.slabFaces.size() << " faces, " << wholeFaces.size()
            << " in the whole";
        for (int leaves : {1, 2, 3}) {
            const Built thin = build(cloud, 0.04f, leaves, style);
            EXPECT_TRUE(thin.slabFaces == one.slabFaces)
                << label << ", " << leaves << " leaves a slab: " << thin.slabFaces.size()
                << " faces, " << one.slabFaces.size() << " in one slab";
        }
    }
}

// Several slabs are built at once: the slabs reach the visitor in order
// along x, each with the same level set and the same mesh, vertex for
// vertex, whatever the number in flight; a visitor's failure ends the build
// at that slab.
TEST(SlabSurface, SlabsInFlightChangeNothingAndAFailingVisitStopsTheBuild)
{
    const auto points = surface_test::scatter(4000, 2.0f, 11);
    const auto cloud = surface_test::blocks(points, 0.06f, 700);
    struct Seen {
        std::vector<int> x0;
        std::vector<std::string> grids;
        std::vector<std::vector<openvdb::Vec3s>> vertices;
        std::vector<std::vector<openvdb::Vec3I>> triangles;
        std::string whole;
    };
    const auto run = [&](int in_flight) {
        SlabSurface surface(0.04f);
        for (const kxrun::PointBlock& b : cloud)
            surface.add(b);
        SlabOptions options;
        options.mesh = true;
        options.whole = true;
        options.slab_leaves = 1;
        options.smooth = 1;
        options.in_flight = in_flight;
        Seen seen;
        seen.whole = treeBytes(*surface.build(options, [&](const SurfaceSlab& slab) {
            seen.x0.push_back(slab.x0);
            seen.grids.push_back(treeBytes(*slab.grid));
            seen.vertices.push_back(slab.mesh.vertices);
            seen.triangles.push_back(slab.mesh.triangles);
        }));
        return seen;
    };
    const Seen one = run(1);
    ASSERT_GT(one.x0.size(), 4u);
    EXPECT_TRUE(std::is_sorted(one.x0.begin(), one.x0.end()));
    for (int in_flight : {2, 7}) {
        const Seen many = run(in_flight);
        EXPECT_EQ(many.x0, one.x0) << in_flight;
        EXPECT_TRUE(many.grids == one.grids) << in_flight << " slabs in flight";
        EXPECT_TRUE(many.vertices == one.vertices) << in_flight << " slabs in flight";
        EXPECT_TRUE(many.triangles == one.triangles) << in_flight << " slabs in flight";
        EXPECT_TRUE(many.whole == one.whole) << in_flight << " slabs in flight";
    }

    SlabSurface surface(0.04f);
    for (const kxrun::PointBlock& b : cloud)
        surface.add(b);
    SlabOptions options;
    options.mesh = true;
    options.slab_leaves = 1;
    options.in_flight = 4;
    int visits = 0;
    EXPECT_THROW(surface.build(options,
                               [&](const SurfaceSlab&) {
                                   if (++visits == 3)
                                       throw std::runtime_error("the disk is full");
                               }),
                 std::runtime_error);
    EXPECT_EQ(visits, 3);
}

// Leaves are keyed by packed coordinates: a grid too large for the keys, or
// a point that is not finite, is refused rather than folded onto others.
TEST(SlabSurface, RefusesAGridItsKeysCannotHold)
{
    const std::vector<KtVector> far{{0.0f, 0.0f, 0.0f}, {0.0f, 40.0f, 0.0f}};
    const std::vector<KtVector> nan{{0.0f, std::nanf(""), 0.0f}};
    struct Case {
        const std::vector<KtVector>* points;
        float voxel;
        bool fits;
    } cases[] = {{&far, 1e-4f, true}, {&far, 1e-6f, false}, {&nan, 0.1f, false}};
    for (const Case& c : cases) {
        SlabSurface surface(c.voxel);
        surface.add({c.points->data(), c.points->size(), c.voxel, nullptr});
        SlabOptions options;
        options.slab_leaves = 1 << 20;  // the voxels are few: one slab
        const auto build = [&] { surface.build(options, [](const SurfaceSlab&) {}); };
        if (c.fits)
            EXPECT_NO_THROW(build()) << c.voxel;
        else
            EXPECT_ANY_THROW(build()) << c.voxel;
    }
}

}  // namespace
