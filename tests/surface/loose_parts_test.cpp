// Loose parts are told by the volume they enclose: a lone sphere beside a
// cluster goes, the cluster stays whole and closed.
#include "fixtures.hpp"
#include "level_set.hpp"
#include "loose_parts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using kxrun::surface::dropLooseParts;
using kxrun::surface::LooseParts;
using kxrun::surface::Mesh;

Mesh meshOf(const std::vector<KtVector>& points)
{
    kxrun::surface::LevelSetBuilder builder(0.02f);
    for (const kxrun::PointBlock& b : surface_test::blocks(points, 0.06f, 100))
        builder.add(b);
    return kxrun::surface::meshSurface(*builder.finish());
}

TEST(LooseParts, OnlyPartsEnclosingLessThanTheLeastVolumeGo)
{
    std::vector<KtVector> cluster = surface_test::lattice(4, 0.08f);
    const Mesh alone = meshOf(cluster);
    std::vector<KtVector> both = cluster;
    both.push_back({1.0f, 0.0f, 0.0f});  // a lone sphere well away from the cluster
    const Mesh withSpeck = meshOf(both);
    const double cluster_volume = surface_test::signedVolume(alone);
    const double speck_volume = surface_test::signedVolume(withSpeck) - cluster_volume;
    ASSERT_GT(speck_volume, 0.0);
    ASSERT_GT(cluster_volume, 10.0 * speck_volume);

    struct Case {
        double least;
        std::size_t dropped;
        double volume;  // what stays
    } cases[] = {{0.0, 0, cluster_volume + speck_volume},
                 {speck_volume * 0.9, 0, cluster_volume + speck_volume},
                 {speck_volume * 1.1, 1, cluster_volume},
                 {cluster_volume * 1.1, 2, 0.0}};
    for (const Case& c : cases) {
        Mesh mesh = withSpeck;
        const LooseParts parts = dropLooseParts(mesh, c.least);
        EXPECT_EQ(parts.parts, 2u) << c.least;
        EXPECT_EQ(parts.dropped, c.dropped) << c.least;
        EXPECT_NEAR(surface_test::signedVolume(mesh), c.volume, 1e-9) << c.least;
        if (c.dropped == 1) {
            // The cluster, every vertex used, still closed and manifold.
            EXPECT_EQ(mesh.triangles.size(), alone.triangles.size());
            EXPECT_EQ(mesh.vertices.size(), alone.vertices.size());
            EXPECT_EQ(surface_test::meshFault(mesh), "");
        }
    }
}

// A part wound inward, the wall of a hollow, counts by its size.
TEST(LooseParts, AnInwardPartCountsByItsSize)
{
    Mesh mesh = meshOf({{0.0f, 0.0f, 0.0f}});
    for (openvdb::Vec3I& t : mesh.triangles)
        std::swap(t[1], t[2]);
    const double volume = -surface_test::signedVolume(mesh);
    ASSERT_GT(volume, 0.0);
    Mesh kept = mesh;
    EXPECT_EQ(dropLooseParts(kept, volume * 0.9).dropped, 0u);
    EXPECT_EQ(kept.triangles.size(), mesh.triangles.size());
    EXPECT_EQ(dropLooseParts(mesh, volume * 1.1).dropped, 1u);
    EXPECT_TRUE(mesh.triangles.empty());
    EXPECT_TRUE(mesh.vertices.empty());
}

}  // namespace
