#include "fixtures.hpp"
#include "level_set.hpp"
#include "vdb_encode.hpp"

#include <gtest/gtest.h>
#include <openvdb/tools/Interpolation.h>
#include <tbb/global_control.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using kxrun::surface::LevelSetBuilder;

namespace {

double sampleAt(const openvdb::FloatGrid& grid, double x, double y, double z)
{
    return openvdb::tools::BoxSampler::sample(grid.tree(), grid.worldToIndex({x, y, z}));
}

openvdb::FloatGrid::Ptr build(const kxrun::PointCloud& cloud, float voxel)
{
    LevelSetBuilder builder(voxel);
    for (const kxrun::PointBlock& b : cloud)
        builder.add(b);
    return builder.finish();
}

// The tree's bytes: equal grids, voxel for voxel and node for node.
std::string treeBytes(const openvdb::FloatGrid& grid)
{
    std::ostringstream os(std::ios::binary);
    grid.writeTopology(os);
    grid.writeBuffers(os);
    return os.str();
}

}  // namespace

TEST(LevelSet, DistancesOfTwoOverlappingSpheres)
{
    // Radius 1 at x = -0.8 and x = 0.8. Their crease is a circle of radius
    // 0.6 in the plane x = 0, so the origin is 0.6 deep in the union, though
    // only 0.2 deep in either sphere.
    const std::vector<KtVector> centres{{-0.8f, 0, 0}, {0.8f, 0, 0}};
    const auto grid = build(surface_test::blocks(centres, 1.0f, 1), 0.05f);
    EXPECT_EQ(grid->getName(), "surface");
    EXPECT_EQ(grid->getGridClass(), openvdb::GRID_LEVEL_SET);
    struct Case {
        double x, y, z, distance;
    } cases[] = {
        {0.0, 0.0, 0.0, -0.6},    // the crease, not the nearer single sphere
        {1.9, 0.0, 0.0, 0.1},     // outside, beyond a sphere's pole
        {0.8, 0.0, 0.5, -0.5},    // inside one sphere, nearest to its own side
        {0.0, 0.7, 0.0, 0.0638},  // just outside the crease: sqrt(0.8^2 + 0.7^2) - 1
        {-0.8, 0.0, 0.0, -1.0},   // a centre: depth one radius
    };
    for (const Case& c : cases)
        EXPECT_NEAR(sampleAt(*grid, c.x, c.y, c.z), c.distance, 0.03)
            << "at " << c.x << " " << c.y << " " << c.z;
}

TEST(LevelSet, VoxelSizeFromTheFirstSphereWithVolume)
{
    const std::vector<KtVector> one{{0, 0, 0}};
    LevelSetBuilder builder;
    builder.add({one.data(), 1, 0.0f});  // no volume: decides nothing
    EXPECT_EQ(builder.voxelSize(), 0.0f);
    builder.add({one.data(), 1, 0.3f});
    EXPECT_FLOAT_EQ(builder.voxelSize(), 0.2f);
    EXPECT_FLOAT_EQ(float(builder.finish()->voxelSize()[0]), 0.2f);

    LevelSetBuilder empty;
    const auto grid = empty.finish();
    EXPECT_TRUE(grid->empty());
    EXPECT_EQ(grid->getName(), "surface");
}

TEST(LevelSet, RefusesVoxelSizesThatAreNotPositiveAndFinite)
{
    for (float voxel : {-0.1f, std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity(), -0.0f - 1e-30f}) {
        EXPECT_THROW(LevelSetBuilder{voxel}, std::invalid_argument) << voxel;
        EXPECT_FALSE(kxrun::surface::validVoxelSize(voxel));
    }
    EXPECT_TRUE(kxrun::surface::validVoxelSize(1e-3f));
}

TEST(LevelSet, SameTreeWhateverTheBlocksAndThreads)
{
    const auto points = surface_test::scatter(3000, 2.0f, 7);
    const auto reference = [&] {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        return treeBytes(*build(surface_test::blocks(points, 0.06f, points.size()), 0.04f));
    }();
    struct Case {
        std::size_t per_block;
        std::size_t threads;
    } cases[] = {{points.size(), 8}, {250, 1}, {250, 3}, {97, 15}};
    for (const Case& c : cases) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, c.threads);
        EXPECT_EQ(treeBytes(*build(surface_test::blocks(points, 0.06f, c.per_block), 0.04f)),
                  reference)
            << c.per_block << " points a block, " << c.threads << " threads";
    }
}
