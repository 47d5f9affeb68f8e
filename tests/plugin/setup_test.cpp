// ProceduralInit and the bookkeeping methods fill and read each node's
// settings record. These run the plug-in's own functions (the copy linked
// into this program) on host-made nodes.
//
// This program also loads the built module, to register the node type.
// The module has its own copy of the records, bound inside it (it exports
// only its entry): each copy finds only the records its own ProceduralInit
// stored, and here every method is the linked copy's, so the two never
// meet.
#include "default_node.h"
#include "loaded_plugin.h"
#include "plugin_methods.h"
#include "same_bits.h"
#include "settings_registry.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(ProceduralInit, DefaultsFillTheNodesRecord)
{
    kx::NodePtr node = kx::createNode(mandelbulbType().name());
    ASSERT_TRUE(node);
    void* user_data = nullptr;
    EXPECT_EQ(ProceduralInit(node->handle(), &user_data), 1);
    EXPECT_EQ(user_data, node->handle());
    const std::shared_ptr<Settings> s = findSettings(node->handle());
    ASSERT_TRUE(s);
    using namespace default_node;
    EXPECT_EQ(s->UI_gridsize, kGridsize);
    EXPECT_EQ(s->UI_max_iter, kMaxIter);
    EXPECT_TRUE(sameBits(s->UI_power, kPower));
    EXPECT_TRUE(sameBits(s->UI_spheremult, kSpheremult));
    EXPECT_TRUE(sameBits(s->UI_orbitthresh, kOrbitthresh * kOrbitthresh));
    EXPECT_EQ(s->UI_chunks, kChunks);
    EXPECT_EQ(s->UI_threads, kThreads);
    EXPECT_EQ(s->UI_julia, kJulia);
    EXPECT_TRUE(sameBits(s->UI_Cval.x, kCval.x));
    EXPECT_TRUE(sameBits(s->UI_Cval.y, kCval.y));
    EXPECT_TRUE(sameBits(s->UI_Cval.z, kCval.z));
    EXPECT_TRUE(sameBits(s->UI_step_size, kStepSize));
    EXPECT_EQ(s->G_counter.load(), 0);
    EXPECT_EQ(ProceduralNumNodes(node->handle(), user_data), kChunks);
    EXPECT_EQ(ProceduralCleanup(node->handle(), user_data), 1);
    // Cleanup releases the record; a node without one gives no nodes.
    EXPECT_FALSE(findSettings(node->handle()));
    EXPECT_EQ(ProceduralNumNodes(node->handle(), user_data), 0);
}

TEST(ProceduralInit, EachNodeKeepsItsOwnUncheckedValues)
{
    kx::NodePtr first = kx::createNode(mandelbulbType().name());
    kx::NodePtr second = kx::createNode(mandelbulbType().name());
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->setInt("gridsize", 77));
    ASSERT_TRUE(second->setInt("gridsize", -5));
    ASSERT_TRUE(second->setInt("max_iter", 0));
    ASSERT_TRUE(second->setFlt("power", 2.5f));
    ASSERT_TRUE(second->setFlt("spheremult", -3.0f));
    ASSERT_TRUE(second->setFlt("orbitthresh", -0.05f));
    ASSERT_TRUE(second->setInt("chunks", -2));
    ASSERT_TRUE(second->setInt("threads", 100));
    ASSERT_TRUE(second->setBool("julia", true));
    ASSERT_TRUE(second->setVec("Cval", KtVector{0.25f, -0.5f, 1.0f}));
    ASSERT_TRUE(second->setFlt("step_size", 0.125f));

    void* data1 = nullptr;
    void* data2 = nullptr;
    ASSERT_EQ(ProceduralInit(first->handle(), &data1), 1);
    findSettings(first->handle())->G_counter = 99;
    ASSERT_EQ(ProceduralInit(second->handle(), &data2), 1);
    EXPECT_EQ(data2, second->handle());
    const std::shared_ptr<Settings> s = findSettings(second->handle());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->UI_gridsize, -5);
    EXPECT_EQ(s->UI_max_iter, 0);
    EXPECT_EQ(s->UI_power, 2.5f);
    EXPECT_EQ(s->UI_spheremult, -3.0f);
    // A negative threshold squares to the same value as its absolute value.
    EXPECT_TRUE(sameBits(s->UI_orbitthresh, 0.05f * 0.05f));
    EXPECT_EQ(s->UI_chunks, -2);
    EXPECT_EQ(s->UI_threads, 100);
    EXPECT_TRUE(s->UI_julia);
    EXPECT_EQ(s->UI_Cval.x, 0.25f);
    EXPECT_EQ(s->UI_Cval.y, -0.5f);
    EXPECT_EQ(s->UI_Cval.z, 1.0f);
    EXPECT_EQ(s->UI_step_size, 0.125f);
    EXPECT_EQ(s->G_counter.load(), 0);
    // The count is passed on unchanged, even when it is not positive.
    EXPECT_EQ(ProceduralNumNodes(second->handle(), data2), -2);

    // The second node's set-up left the first node's record alone.
    const std::shared_ptr<Settings> f = findSettings(first->handle());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->UI_gridsize, 77);
    EXPECT_EQ(f->G_counter.load(), 99);
    // A second set-up of a node replaces its values and resets its counter.
    ASSERT_EQ(ProceduralInit(first->handle(), &data1), 1);
    EXPECT_EQ(findSettings(first->handle())->G_counter.load(), 0);
    EXPECT_EQ(ProceduralCleanup(first->handle(), data1), 1);
    EXPECT_EQ(ProceduralCleanup(second->handle(), data2), 1);
}

// Two nodes expanded at once, each on its own thread: every node counts
// exactly its own kept samples.
TEST(ProceduralInit, CountersOfConcurrentNodesAreTheirOwn)
{
    struct Run {
        kx::NodePtr node;
        uint64_t points = 0;
    };
    Run runs[2] = {{kx::createNode(mandelbulbType().name())},
                   {kx::createNode(mandelbulbType().name())}};
    ASSERT_TRUE(runs[0].node->setInt("gridsize", 60) && runs[0].node->setInt("chunks", 9));
    ASSERT_TRUE(runs[1].node->setInt("gridsize", 45) && runs[1].node->setFlt("power", 3.0f) &&
                runs[1].node->setInt("threads", 3));
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (Run& r : runs) {
        threads.emplace_back([&r] {
            void* data = nullptr;
            if (ProceduralInit(r.node->handle(), &data) != 1)
                return;
            const int n = ProceduralNumNodes(r.node->handle(), data);
            for (int i = 0; i < n; ++i) {
                KtNode* out = ProceduralGetNode(r.node->handle(), data, i);
                if (out == nullptr)
                    continue;
                kx::NodePtr owned(kx::Node::fromHandle(out));
                r.points += owned->getArray("points")->count();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    testing::internal::GetCapturedStdout();
    for (Run& r : runs) {
        const std::shared_ptr<Settings> s = findSettings(r.node->handle());
        ASSERT_TRUE(s);
        EXPECT_GT(r.points, 0u);
        EXPECT_EQ((uint64_t)s->G_counter.load(), r.points);
        ProceduralCleanup(r.node->handle(), r.node->handle());
    }
}

}  // namespace
