#include "fixtures.hpp"
#include "level_set.hpp"
#include "mesh.hpp"
#include "shell.hpp"
#include "sphere_rays.hpp"

#include <gtest/gtest.h>

#include <openvdb/tools/Interpolation.h>

#include <array>
#include <cmath>
#include <set>
#include <vector>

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

// The level set and the openings the shell test reads beside it.
struct Shelled {
    openvdb::FloatGrid::Ptr grid;
    openvdb::BoolTree::ConstPtr openings;

    std::vector<KtVector> kept(const kxrun::PointBlock& block) const
    {
        return surface::shellPoints(*grid, openings.get(), block);
    }
};

Shelled buildShell(const kxrun::PointCloud& cloud)
{
    surface::LevelSetBuilder builder;
    for (const kxrun::PointBlock& b : cloud)
        builder.add(b);
    Shelled s;
    s.grid = builder.finish();
    s.openings = builder.openings();
    return s;
}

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
    const Shelled shell = buildShell(cloud);

    std::size_t kept = 0, deep_kept = 0;
    for (std::size_t b = 0; b + 2 < cloud.size(); ++b)
        for (const KtVector& p : shell.kept(cloud[b])) {
            ++kept;
            const float m = 2.0f * kSpacing - 1e-4f;
            deep_kept += std::fabs(p.x) < m && std::fabs(p.y) < m && std::fabs(p.z) < m;
        }
    EXPECT_EQ(deep_kept, 0u);
    EXPECT_EQ(kept, 5u * 5 * 5 - 3 * 3 * 3);
    EXPECT_EQ(shell.kept(cloud[cloud.size() - 2]).size(), 1u);
    EXPECT_TRUE(shell.kept(cloud.back()).empty());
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
    const Shelled shell = buildShell(cloud);
    const auto& grid = shell.grid;
    EXPECT_EQ(shell.kept(cloud.front()).size(), 9u * 9 * 9 - 7 * 7 * 7);

    const surface::Mesh mesh = surface::meshSurface(*grid);
    EXPECT_EQ(surface_test::meshFault(mesh), "");
    // The skin alone encloses what the solid block encloses; an inner
    // surface wound the other way would take the cavity's volume off.
    const auto solid = surface_test::lattice(9, kSpacing);
    const double full = surface_test::signedVolume(
        surface::meshSurface(*build(surface_test::blocks(solid, kRadius, solid.size()))));
    EXPECT_NEAR(surface_test::signedVolume(mesh), full, 1e-3 * full);
}

TEST(Shell, ACavitySeenThroughAChannelNarrowerThanAVoxelKeepsItsLining)
{
    // The hollow block again, with one row of its wall drilled out along +x:
    // the hole left between the neighbouring spheres is narrower than the
    // surface resolves, so the level set shows it closed, but a camera looks
    // through it into the cavity.
    std::vector<KtVector> drilled;
    const float wall = 1.5f * kSpacing;
    for (const KtVector& p : surface_test::lattice(9, kSpacing)) {
        const bool cavity = std::fabs(p.x) < wall && std::fabs(p.y) < wall && std::fabs(p.z) < wall;
        const bool hole = p.x > wall && std::fabs(p.y) < 1e-4f && std::fabs(p.z) < 1e-4f;
        if (!cavity && !hole)
            drilled.push_back(p);
    }
    const auto cloud = surface_test::blocks(drilled, kRadius, drilled.size());
    const Shelled shell = buildShell(cloud);
    const openvdb::tools::GridSampler<openvdb::FloatGrid, openvdb::tools::BoxSampler> sample(
        *shell.grid);
    EXPECT_LT(sample.wsSample(openvdb::Vec3R(0, 0, 0)), 0.0) << "the cavity should read inside";

    const auto kept = shell.kept(cloud.front());
    std::set<std::array<float, 3>> isKept;
    for (const KtVector& p : kept)
        isKept.insert({p.x, p.y, p.z});
    std::vector<kxrun_test::Sphere> spheres;
    for (const KtVector& p : drilled)
        spheres.push_back({{p.x, p.y, p.z}, kRadius});
    const kxrun_test::SphereScene scene(spheres);
    // Rays along the axes and the diagonals: every sphere one meets first is
    // kept, and some of them line the cavity.
    std::size_t lining = 0;
    std::set<std::size_t> missing;
    const double k = 1.0 / std::sqrt(3.0);
    for (int m = 0; m < 14; ++m) {
        kxrun_test::Vec3 d{0, 0, 0};
        if (m < 6)
            d[std::size_t(m / 2)] = m % 2 ? -1.0 : 1.0;
        else
            d = {m & 1 ? -k : k, m & 2 ? -k : k, m & 4 ? -k : k};
        for (const auto& ray : kxrun_test::parallelRays(scene, d, 0.1 * kRadius)) {
            const std::size_t hit = scene.firstHit(ray.first, ray.second);
            if (hit == kxrun_test::SphereScene::kMiss)
                continue;
            const KtVector& p = drilled[hit];
            lining +=
                std::fabs(p.x) < 2 * wall && std::fabs(p.y) < 2 * wall && std::fabs(p.z) < 2 * wall;
            if (isKept.count({p.x, p.y, p.z}) == 0)
                missing.insert(hit);
        }
    }
    EXPECT_GT(lining, 0u);
    EXPECT_TRUE(missing.empty()) << missing.size() << " spheres seen but dropped";
    // The wall between the skin and the cavity, away from the hole, stays
    // hidden.
    EXPECT_LT(kept.size(), drilled.size() - 100);
}
