#include "fixtures.hpp"
#include "level_set.hpp"
#include "mesh.hpp"
#include "shell.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace surface = kxrun::surface;

namespace {

openvdb::FloatGrid::Ptr build(const kxrun::PointCloud& cloud, float voxel = 0.0f)
{
    surface::LevelSetBuilder builder(voxel);
    for (const kxrun::PointBlock& b : cloud)
        builder.add(b);
    return builder.finish();
}

// The plug-in's spacing: 1.25 radii between neighbouring samples.
constexpr float kRadius = 0.1f;
constexpr float kSpacing = 1.25f * kRadius;

}  // namespace

TEST(Shell, KeepsTheOuterLayerOfASolidBlockAndASphereThatPokesOut)
{
    const auto cube = surface_test::lattice(5, kSpacing);
    // A large sphere half outside the cube's +x face, and a small one deep
    // inside it: the first is seen, the second never.
    const std::vector<KtVector> extra{{0.25f, 0, 0}, {0.0f, 0.0f, 0.01f}};
    kxrun::PointCloud cloud = surface_test::blocks(cube, kRadius, 40);
    cloud.push_back({extra.data(), 1, 0.15f});
    cloud.push_back({extra.data() + 1, 1, 0.02f});
    const auto grid = build(cloud);

    std::size_t kept = 0, deep_kept = 0;
    for (std::size_t b = 0; b + 2 < cloud.size(); ++b)
        for (const KtVector& p : surface::shellPoints(*grid, cloud[b])) {
            ++kept;
            const float m = 2.0f * kSpacing - 1e-4f;
            deep_kept += std::fabs(p.x) < m && std::fabs(p.y) < m && std::fabs(p.z) < m;
        }
    EXPECT_EQ(deep_kept, 0u);
    EXPECT_EQ(kept, 5u * 5 * 5 - 3 * 3 * 3);
    EXPECT_EQ(surface::shellPoints(*grid, cloud[cloud.size() - 2]).size(), 1u);
    EXPECT_TRUE(surface::shellPoints(*grid, cloud.back()).empty());
}

TEST(Shell, NormalsPointOutOfTheFacesAndVanishDeepInside)
{
    const auto cube = surface_test::lattice(7, kSpacing);
    const auto grid = build(surface_test::blocks(cube, kRadius, cube.size()));
    const float face = 3.0f * kSpacing;
    struct Case {
        KtVector at;
        openvdb::Vec3f normal;
    } cases[] = {
        {{face, 0, 0}, {1, 0, 0}}, {{0, -face, 0}, {0, -1, 0}},
        {{0, 0, face}, {0, 0, 1}}, {{face, face, face}, openvdb::Vec3f(1, 1, 1).unitSafe()},
        {{0, 0, 0}, {0, 0, 0}},  // the centre: beyond the band
    };
    for (const Case& c : cases) {
        const openvdb::Vec3f n = surface::surfaceNormals(*grid, &c.at, 1).front();
        if (c.normal.length() == 0.0f) {
            EXPECT_EQ(n, c.normal);
        } else {
            EXPECT_NEAR(n.length(), 1.0f, 1e-5f);
            EXPECT_GT(n.dot(c.normal), 0.97f) << n;
        }
    }
}

TEST(Mesh, ClosedManifoldAndWoundOutward)
{
    struct Case {
        const char* name;
        std::vector<KtVector> points;
        float radius;
        float voxel;    // 0: the default
        double volume;  // 0: not checked
    } cases[] = {
        {"one sphere", {{0.1f, -0.2f, 0.3f}}, 0.5f, 0.02f, 4.0 / 3.0 * M_PI * 0.125},
        {"two apart", {{-1, 0, 0}, {1, 0, 0}}, 0.3f, 0.02f, 2 * 4.0 / 3.0 * M_PI * 0.027},
        // Spheres in chance contact: necks, tunnels, nearly touching parts.
        {"cluster", surface_test::scatter(2000, 2.0f, 3), 0.07f, 0.0f, 0.0},
        {"dense cluster", surface_test::scatter(4000, 1.0f, 11), 0.04f, 0.0f, 0.0},
    };
    for (const Case& c : cases) {
        const auto grid = build(surface_test::blocks(c.points, c.radius, 500), c.voxel);
        const surface::Mesh mesh = surface::meshSurface(*grid);
        EXPECT_EQ(surface_test::meshFault(mesh), "") << c.name;
        const double volume = surface_test::signedVolume(mesh);
        EXPECT_GT(volume, 0.0) << c.name;
        if (c.volume > 0.0) {
            EXPECT_NEAR(volume, c.volume, 0.03 * c.volume) << c.name;
        }
    }
}

TEST(Shell, ASealedVoidIsInsideForTheMeshAndTheShell)
{
    // A 9x9x9 block with its middle 3x3x3 left out: a cavity no camera
    // reaches. Only the block's 386 outer spheres can be seen, and its mesh is
    // the outer skin alone.
    std::vector<KtVector> hollow;
    for (const KtVector& p : surface_test::lattice(9, kSpacing))
        if (std::fabs(p.x) > 1.5f * kSpacing || std::fabs(p.y) > 1.5f * kSpacing ||
            std::fabs(p.z) > 1.5f * kSpacing)
            hollow.push_back(p);
    const auto cloud = surface_test::blocks(hollow, kRadius, hollow.size());
    const auto grid = build(cloud);
    EXPECT_EQ(surface::shellPoints(*grid, cloud.front()).size(), 9u * 9 * 9 - 7 * 7 * 7);

    const surface::Mesh mesh = surface::meshSurface(*grid);
    EXPECT_EQ(surface_test::meshFault(mesh), "");
    // The skin alone encloses what the solid block encloses; an inner
    // surface wound the other way would take the cavity's volume off.
    const auto solid = surface_test::lattice(9, kSpacing);
    const double full = surface_test::signedVolume(
        surface::meshSurface(*build(surface_test::blocks(solid, kRadius, solid.size()))));
    EXPECT_NEAR(surface_test::signedVolume(mesh), full, 1e-3 * full);
}

TEST(Shell, AChannelNarrowerThanAVoxelKeepsAVoidSealed)
{
    // The hollow block again, with one row of its wall drilled out along +x:
    // the hole left between the neighbouring spheres is narrower than a voxel,
    // so the surface shows it closed and the cavity's lining stays hidden.
    std::vector<KtVector> drilled;
    const float wall = 1.5f * kSpacing;
    for (const KtVector& p : surface_test::lattice(9, kSpacing)) {
        const bool cavity = std::fabs(p.x) < wall && std::fabs(p.y) < wall && std::fabs(p.z) < wall;
        const bool hole = p.x > wall && std::fabs(p.y) < 1e-4f && std::fabs(p.z) < 1e-4f;
        if (!cavity && !hole)
            drilled.push_back(p);
    }
    const auto cloud = surface_test::blocks(drilled, kRadius, drilled.size());
    const auto kept = surface::shellPoints(*build(cloud), cloud.front());
    // The lining of the cavity's far half, away from the hole: seen only if
    // the outside got into the cavity.
    std::size_t lining = 0;
    const float edge = 2.0f * kSpacing + 1e-4f;
    for (const KtVector& p : kept)
        lining +=
            p.x < 0.0f && std::fabs(p.x) < edge && std::fabs(p.y) < edge && std::fabs(p.z) < edge;
    EXPECT_EQ(lining, 0u);
    // The outer skin stays, less the three spheres drilled out.
    EXPECT_GE(kept.size(), 9u * 9 * 9 - 7 * 7 * 7 - 3);
}
