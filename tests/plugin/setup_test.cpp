// ProceduralInit and the bookkeeping methods fill and read the settings
// record. These run the plug-in's own functions on host-made nodes.
#include "loaded_plugin.h"
#include "plugin_methods.h"
#include "settings_guard.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(ProceduralInit, DefaultsFillTheRecord)
{
    SettingsGuard guard;
    kx::NodePtr node = kx::createNode(mandelbulbType().name());
    ASSERT_TRUE(node);
    G_counter = 12345;
    void* user_data = nullptr;
    EXPECT_EQ(ProceduralInit(node->handle(), &user_data), 1);
    EXPECT_EQ(user_data, node->handle());
    EXPECT_EQ(UI_gridsize, 200);
    EXPECT_EQ(UI_max_iter, 10);
    EXPECT_TRUE(sameBits(UI_power, 8.0f));
    EXPECT_TRUE(sameBits(UI_spheremult, 1.0f));
    EXPECT_TRUE(sameBits(UI_orbitthresh, 0.05f * 0.05f));
    EXPECT_EQ(UI_chunks, 30);
    EXPECT_EQ(UI_threads, 8);
    EXPECT_FALSE(UI_julia);
    EXPECT_TRUE(sameBits(UI_Cval.x, -0.161224f));
    EXPECT_TRUE(sameBits(UI_Cval.y, 1.04f));
    EXPECT_TRUE(sameBits(UI_Cval.z, 0.183673f));
    EXPECT_TRUE(sameBits(UI_step_size, 0.0f));
    EXPECT_EQ(G_counter.load(), 0);
    EXPECT_EQ(ProceduralNumNodes(node->handle(), user_data), 30);
    EXPECT_EQ(ProceduralCleanup(node->handle(), user_data), 1);
}

TEST(ProceduralInit, EditedValuesAreStoredUncheckedAndTheLatestWins)
{
    SettingsGuard guard;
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

    void* data = nullptr;
    ASSERT_EQ(ProceduralInit(first->handle(), &data), 1);
    G_counter = 99;
    ASSERT_EQ(ProceduralInit(second->handle(), &data), 1);
    EXPECT_EQ(data, second->handle());
    EXPECT_EQ(UI_gridsize, -5);
    EXPECT_EQ(UI_max_iter, 0);
    EXPECT_EQ(UI_power, 2.5f);
    EXPECT_EQ(UI_spheremult, -3.0f);
    // A negative threshold squares to the same value as its absolute value.
    EXPECT_TRUE(sameBits(UI_orbitthresh, 0.05f * 0.05f));
    EXPECT_EQ(UI_chunks, -2);
    EXPECT_EQ(UI_threads, 100);
    EXPECT_TRUE(UI_julia);
    EXPECT_EQ(UI_Cval.x, 0.25f);
    EXPECT_EQ(UI_Cval.y, -0.5f);
    EXPECT_EQ(UI_Cval.z, 1.0f);
    EXPECT_EQ(UI_step_size, 0.125f);
    EXPECT_EQ(G_counter.load(), 0);
    // The count is passed on unchanged, even when it is not positive.
    EXPECT_EQ(ProceduralNumNodes(second->handle(), data), -2);
    EXPECT_EQ(ProceduralCleanup(second->handle(), data), 1);
}

}  // namespace
