// Two differently set nodes expanded at the same time through the plug-in's
// C methods, each on its own host thread: each gives exactly the points it
// gives when expanded alone.
#include "loaded_plugin.h"
#include "same_bits.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct NodeCase {
    int gridsize, chunks, threads;
    float power;
};

// Calls the plug-in as a host does: init, node count, each node, cleanup. The data pointer set by
// init is handed to every later call, so it carries what belongs to this expansion. A failed init
// gives an empty list and no cleanup call.
std::vector<KtVector> expandThroughMethods(kx::Node& node)
{
    const KtProceduralMethods& m = mandelbulbProcedural();
    std::vector<KtVector> points;
    void* data = nullptr;
    if (m.ProceduralInit(node.handle(), &data) != 1)
        return points;
    const int n = m.ProceduralNumNodes(node.handle(), data);
    for (int i = 0; i < n; ++i) {
        KtNode* out = m.ProceduralGetNode(node.handle(), data, i);
        if (out == nullptr)
            continue;
        // The host owns what ProceduralGetNode returns; here that is us.
        const kx::NodePtr owned(kx::Node::fromHandle(out));
        const kx::Array* a = owned->getArray("points");
        // Copied out at once, because owned lets go of the node at the end of each pass.
        points.insert(points.end(), a->vectors(), a->vectors() + a->count());
    }
    m.ProceduralCleanup(node.handle(), data);
    return points;
}

kx::NodePtr makeNode(const NodeCase& c)
{
    kx::NodePtr node = kx::createNode(mandelbulbType().name());
    node->setInt("gridsize", c.gridsize);
    node->setInt("chunks", c.chunks);
    node->setInt("threads", c.threads);
    node->setFlt("power", c.power);
    return node;
}

TEST(ConcurrentNodes, ThroughTheMethodTablesEachNodeKeepsItsSettings)
{
    // The two nodes differ in every field, so settings leaking from one to the other would change
    // the points.
    const NodeCase cases[2] = {{120, 20, 4, 8.0f}, {90, 7, 3, 3.0f}};
    kx::NodePtr nodes[2] = {makeNode(cases[0]), makeNode(cases[1])};
    // Keeps the output of the expansions off the console; the capture ends only after the last
    // thread has been joined.
    testing::internal::CaptureStdout();
    const std::vector<KtVector> alone[2] = {expandThroughMethods(*nodes[0]),
                                            expandThroughMethods(*nodes[1])};
    for (int round = 0; round < 4; ++round) {
        std::vector<KtVector> together[2];
        // Each thread writes only its own element of together, so they need no lock. The join must
        // come before the comparison reads both.
        std::thread other([&] { together[1] = expandThroughMethods(*nodes[1]); });
        together[0] = expandThroughMethods(*nodes[0]);
        other.join();
        for (int k = 0; k < 2; ++k)
            EXPECT_TRUE(samePoints(together[k], alone[k])) << "node " << k << ", round " << round;
    }
    testing::internal::GetCapturedStdout();
    // Two empty lists would compare equal, so a failed init could otherwise pass unnoticed.
    ASSERT_FALSE(alone[0].empty());
    // If both nodes gave the same points, a mix-up between them would not show above.
    EXPECT_FALSE(samePoints(alone[0], alone[1]));
}

}  // namespace
