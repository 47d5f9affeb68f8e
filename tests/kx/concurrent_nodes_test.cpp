// Two mandelbulb nodes of different settings expanded at the same time, from
// two threads, through kx::expand: each gives exactly what it gives alone.
#include "kx/host.hpp"
#include "same_bits.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Reference point lists are made first, one node at a time; then, in each of four rounds, a second
// thread expands one case while the test's own thread expands the other. expandPoints builds a new
// node on each call and joins the points of its output nodes in the order the host returns them.
// It gives an empty list on failure, so the references must be checked for points before a match
// proves anything.
struct NodeCase {
    int gridsize, chunks, threads;
    float power;
};

std::vector<KtVector> expandPoints(const NodeCase& c, int jobs)
{
    kx::NodePtr node = kx::createNode("mandelbulb");
    if (!node || !node->setInt("gridsize", c.gridsize) || !node->setInt("chunks", c.chunks) ||
        !node->setInt("threads", c.threads) || !node->setFlt("power", c.power))
        return {};
    kx::ExpandOptions options;
    options.jobs = jobs;
    const kx::ExpandResult r = kx::expand(*node, options);
    std::vector<KtVector> points;
    if (!r.ok)
        return points;
    for (const kx::NodePtr& out : r.nodes) {
        const kx::Array* a = out ? out->getArray("points") : nullptr;
        if (a != nullptr && a->vectors() != nullptr)
            points.insert(points.end(), a->vectors(), a->vectors() + a->count());
    }
    return points;
}

TEST(ConcurrentNodes, EachNodeKeepsItsOwnSettings)
{
    ASSERT_TRUE(kx::loadPlugins({BULBSCATTER_PLUGIN}).errors.empty());
    const NodeCase cases[2] = {{120, 20, 4, 8.0f}, {90, 7, 3, 3.0f}};
    std::vector<KtVector> alone[2];
    testing::internal::CaptureStdout();
    for (int k = 0; k < 2; ++k)
        alone[k] = expandPoints(cases[k], 1);
    for (int round = 0; round < 4; ++round) {
        std::vector<KtVector> together[2];
        // Each thread writes only its own element of together, so no lock is needed; join must
        // come before the comparison reads them. Two jobs here against one for the references also
        // checks that the job count leaves the points unchanged.
        std::thread other([&] { together[1] = expandPoints(cases[1], 2); });
        together[0] = expandPoints(cases[0], 2);
        other.join();
        for (int k = 0; k < 2; ++k)
            EXPECT_TRUE(samePoints(together[k], alone[k])) << "node " << k << ", round " << round;
    }
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(alone[0].empty());
    ASSERT_FALSE(alone[1].empty());
    // Different settings: a node given the other's would be caught.
    EXPECT_FALSE(samePoints(alone[0], alone[1]));
}

}  // namespace
