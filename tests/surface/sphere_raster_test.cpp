#include "fixtures.hpp"
#include "reference_sampler.h"
#include "sphere_raster.hpp"

#include <gtest/gtest.h>
#include <openvdb/tools/ParticlesToLevelSet.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

using kxrun::PointBlock;
using kxrun::PointCloud;
using kxrun::surface::rasteriseSpheres;

namespace {

constexpr float kBand = 3.0f;
// Far beyond any test's spheres: the whole cloud in one call.
constexpr int kAll = 1 << 24;

// One block as the particle list of the raster it is checked against.
class Particles {
public:
    using PosType = openvdb::Vec3R;
    explicit Particles(const PointBlock& block) : block_(block) {}
    std::size_t size() const { return block_.count; }
    void getPos(std::size_t n, openvdb::Vec3R& xyz) const
    {
        const KtVector& p = block_.points[n];
        xyz = openvdb::Vec3R(p.x, p.y, p.z);
    }

private:
    const PointBlock& block_;
};

openvdb::FloatTree::Ptr particlesToLevelSet(const PointCloud& cloud, double dx)
{
    openvdb::initialize();
    auto grid = openvdb::createLevelSet<openvdb::FloatGrid>(dx, kBand);
    openvdb::tools::ParticlesToLevelSet<openvdb::FloatGrid> raster(*grid);
    raster.setRmin(0.0);
    raster.setRmax(std::numeric_limits<openvdb::Real>::max());
    for (const PointBlock& b : cloud)
        raster.rasterizeSpheres(Particles(b), b.radius);
    raster.finalize(false);
    return grid->treePtr();
}

// The first difference between the leaves of two trees whose origin's x lies
// in [x0, x1), bit for bit; empty when there is none.
std::string leafDifference(const openvdb::FloatTree& a, const openvdb::FloatTree& b, int x0, int x1)
{
    const auto leaves = [x0, x1](const openvdb::FloatTree& t) {
        std::map<openvdb::Coord, const openvdb::FloatTree::LeafNodeType*> m;
        for (auto it = t.cbeginLeaf(); it; ++it)
            if (it->origin().x() >= x0 && it->origin().x() < x1)
                m[it->origin()] = &*it;
        return m;
    };
    const auto la = leaves(a), lb = leaves(b);
    if (la.size() != lb.size())
        return "leaf counts " + std::to_string(la.size()) + " and " + std::to_string(lb.size());
    for (const auto& [origin, leaf] : la) {
        const auto other = lb.find(origin);
        std::ostringstream at;
        at << "leaf at " << origin;
        if (other == lb.end())
            return at.str() + " is missing";
        if (leaf->getValueMask() != other->second->getValueMask())
            return at.str() + ": active voxels differ";
        if (std::memcmp(leaf->buffer().data(), other->second->buffer().data(),
                        sizeof(float) * leaf->SIZE) != 0)
            return at.str() + ": values differ";
    }
    return "";
}

// The documented value of one voxel, from every sphere of the cloud.
float bruteForceValue(const PointCloud& cloud, double dx, const openvdb::Coord& c)
{
    float least = std::numeric_limits<float>::infinity();
    for (const PointBlock& b : cloud)
        for (std::size_t i = 0; i < b.count; ++i) {
            const float ex = float(c.x()) - float(double(b.points[i].x) / dx);
            const float ey = float(c.y()) - float(double(b.points[i].y) / dx);
            const float ez = float(c.z()) - float(double(b.points[i].z) / dx);
            const float d2 = (ex * ex + ey * ey) + ez * ez;
            least = std::min(least, std::sqrt(d2) * float(dx) - b.radius);
        }
    return least;
}

struct CloudCase {
    const char* name;
    std::vector<KtVector> points;
    // Each block takes the next radius, round the list.
    std::vector<float> radii;
    std::size_t perBlock;
    double dx;
    // Voxels the points lie from the origin along x, a multiple of 8: far
    // out the float rounding of a voxel's offsets is coarse, and only the
    // formula, not OpenVDB's doubles, tells the exact value.
    int shift = 0;
};

PointCloud cloudOf(const CloudCase& c)
{
    PointCloud cloud = surface_test::blocks(c.points, 0.0f, c.perBlock);
    for (std::size_t i = 0; i < cloud.size(); ++i)
        cloud[i].radius = c.radii[i % c.radii.size()];
    return cloud;
}

std::vector<KtVector> smallNode()
{
    ReferenceSettings s;
    s.gridsize = 48;
    return referencePoints(s);
}

std::vector<KtVector> movedAlongX(std::vector<KtVector> points, double by)
{
    for (KtVector& p : points)
        p.x = float(double(p.x) + by);
    return points;
}

std::vector<CloudCase> cloudCases()
{
    // The node's radius is 2 / gridsize, its voxel a third of the diameter.
    const float nodeRadius = 2.0f / 48.0f;
    return {
        {"scattered", surface_test::scatter(300, 2.0f, 7u), {0.15f}, 300, 0.1},
        {"two radii", surface_test::scatter(300, 2.0f, 11u), {0.12f, 0.2f}, 50, 0.1},
        {"node", smallNode(), {nodeRadius}, 1000, double(nodeRadius / 1.5f)},
        {"far out",
         movedAlongX(surface_test::scatter(300, 2.0f, 13u), 0.1 * (1 << 20)),
         {0.15f},
         60,
         0.1,
         1 << 20},
    };
}

}  // namespace

// Against OpenVDB's own sphere raster, and each active voxel against the
// documented formula over every sphere (which also finds a sphere the
// raster failed to visit). OpenVDB sets a voxel on a sphere's centre
// inactive at minus the background; ours is active there.
TEST(SphereRaster, MatchesParticlesToLevelSetAndTheFormula)
{
    for (const CloudCase& c : cloudCases()) {
        SCOPED_TRACE(c.name);
        const PointCloud cloud = cloudOf(c);
        const auto ours = rasteriseSpheres(cloud, c.dx, kBand, -kAll, kAll);
        const auto theirs = particlesToLevelSet(cloud, c.dx);
        const float background = kBand * float(c.dx);
        const float tolerance = 2e-5f * float(c.dx);
        EXPECT_EQ(ours->background(), background);
        // The formula over every sphere is slow: a sample of the node's voxels.
        const std::size_t stride = c.points.size() > 1000 ? 13 : 1;
        std::size_t active = 0, edge = 0, mismatched = 0, wrong = 0;
        for (auto it = ours->cbeginValueOn(); it; ++it, ++active) {
            const float v = *it;
            if (!(v < background) ||
                (active % stride == 0 && v != bruteForceValue(cloud, c.dx, it.getCoord())))
                ++wrong;
            if (c.shift != 0)
                continue;
            float w;
            const bool on = theirs->probeValue(it.getCoord(), w);
            if (!on && w < 0.0f)
                continue;
            if (on ? std::fabs(v - w) > tolerance : v < background - tolerance)
                ++mismatched;
            edge += on ? 0 : 1;
        }
        for (auto it = theirs->cbeginValueOn(); it; ++it)
            if (c.shift == 0 && !ours->isValueOn(it.getCoord()) && *it < background - tolerance)
                ++mismatched;
        EXPECT_GT(active, 1000u);
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(mismatched, 0u);
        EXPECT_LT(edge, active / 100 + 1);
        for (auto leaf = ours->cbeginLeaf(); leaf; ++leaf) {
            EXPECT_FALSE(leaf->isEmpty()) << leaf->origin();
            for (auto v = leaf->cbeginValueOff(); v; ++v)
                ASSERT_EQ(*v, background) << v.getCoord();
        }
    }
}

// Two slabs that overlap read the same voxels where they do, and what each
// holds is exactly the whole raster's leaves of its range.
TEST(SphereRaster, OverlappingRangesGiveIdenticalLeaves)
{
    for (const CloudCase& c : cloudCases()) {
        SCOPED_TRACE(c.name);
        const PointCloud cloud = cloudOf(c);
        const int o = c.shift;
        const auto whole = rasteriseSpheres(cloud, c.dx, kBand, -kAll + o, kAll + o);
        const auto left = rasteriseSpheres(cloud, c.dx, kBand, o - 16, o);
        const auto right = rasteriseSpheres(cloud, c.dx, kBand, o - 8, o + 8);
        EXPECT_GT(leafDifference(*left, *right, -kAll + o, kAll + o), "")
            << "the ranges differ in nothing";
        EXPECT_EQ(leafDifference(*left, *right, o - 8, o), "");
        EXPECT_EQ(leafDifference(*left, *whole, o - 16, o), "");
        EXPECT_EQ(leafDifference(*right, *whole, o - 8, o + 8), "");
        for (auto leaf = left->cbeginLeaf(); leaf; ++leaf)
            EXPECT_TRUE(leaf->origin().x() >= o - 16 && leaf->origin().x() < o) << leaf->origin();
        EXPECT_EQ(rasteriseSpheres(cloud, c.dx, kBand, 0, 0)->leafCount(), 0u);
    }
}

// Shuffled points, other blocks, blocks in reverse and one thread: the same
// bits.
TEST(SphereRaster, SameTreeWhateverTheOrderBlocksAndThreads)
{
    for (const CloudCase& c : cloudCases()) {
        SCOPED_TRACE(c.name);
        const PointCloud cloud = cloudOf(c);
        const auto reference = rasteriseSpheres(cloud, c.dx, kBand, -kAll, kAll);

        std::vector<std::vector<KtVector>> copies;
        PointCloud mixed;
        for (const PointBlock& b : cloud) {
            copies.emplace_back(b.points, b.points + b.count);
            std::shuffle(copies.back().begin(), copies.back().end(), std::mt19937(5u));
        }
        for (std::size_t i = 0; i < cloud.size(); ++i)
            mixed.push_back({copies[i].data(), copies[i].size(), cloud[i].radius});
        EXPECT_EQ(leafDifference(*rasteriseSpheres(mixed, c.dx, kBand, -kAll, kAll), *reference,
                                 -kAll, kAll),
                  "");

        PointCloud split;
        for (const PointBlock& b : cloud)
            for (std::size_t at = 0; at < b.count; at += 7)
                split.push_back({b.points + at, std::min<std::size_t>(7, b.count - at), b.radius});
        std::reverse(split.begin(), split.end());
        EXPECT_EQ(leafDifference(*rasteriseSpheres(split, c.dx, kBand, -kAll, kAll), *reference,
                                 -kAll, kAll),
                  "");

        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        EXPECT_EQ(leafDifference(*rasteriseSpheres(cloud, c.dx, kBand, -kAll, kAll), *reference,
                                 -kAll, kAll),
                  "");
    }
}

TEST(SphereRaster, NothingFromNoSpheresOrNoVolume)
{
    const std::vector<KtVector> points{{0, 0, 0}, {0.5f, 0, 0}};
    const float radii[] = {0.0f, -1.0f, std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
    const auto none = rasteriseSpheres({}, 0.1, kBand, -kAll, kAll);
    EXPECT_TRUE(none->empty());
    EXPECT_FLOAT_EQ(none->background(), 0.3f);
    for (float r : radii) {
        EXPECT_TRUE(
            rasteriseSpheres({{points.data(), points.size(), r}}, 0.1, kBand, -kAll, kAll)->empty())
            << r;
        // Next to a sphere with volume, such a block changes nothing.
        const PointCloud one{{points.data(), 1, 0.2f}};
        const PointCloud mixed{{points.data() + 1, 1, r}, {points.data(), 1, 0.2f}};
        EXPECT_EQ(leafDifference(*rasteriseSpheres(mixed, 0.1, kBand, -kAll, kAll),
                                 *rasteriseSpheres(one, 0.1, kBand, -kAll, kAll), -kAll, kAll),
                  "")
            << r;
    }
}

TEST(SphereRaster, RefusesBadSettingsAndCentres)
{
    const std::vector<KtVector> fine{{0, 0, 0}};
    const PointCloud cloud{{fine.data(), 1, 0.2f}};
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double dx;
        float band;
        int x0, x1;
    } bad[] = {{0.0, kBand, 0, 8}, {-0.1, kBand, 0, 8}, {inf, kBand, 0, 8},  {0.1, 0.0f, 0, 8},
               {0.1, -1.0f, 0, 8}, {0.1, kBand, 8, 0},  {0.1, kBand, 4, 16}, {0.1, kBand, 0, 12}};
    for (const Case& c : bad)
        EXPECT_THROW(rasteriseSpheres(cloud, c.dx, c.band, c.x0, c.x1), std::invalid_argument)
            << c.dx << " " << c.band << " " << c.x0 << " " << c.x1;

    // A centre that cannot be placed fails the call, even far from its range.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<KtVector> centres[] = {{{0, 0, 0}, {0, nan, 0}}, {{0, 0, 0}, {0, 0, 1e6f}}};
    for (const auto& points : centres)
        EXPECT_THROW(rasteriseSpheres({{points.data(), 2, 0.2f}}, 0.1, kBand, 0, 8),
                     std::range_error);
    EXPECT_THROW(rasteriseSpheres({{fine.data(), 1, 1e6f}}, 0.1, kBand, 0, 8), std::range_error);
}
