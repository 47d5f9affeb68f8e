// The plug-in's entry, tables and declarations, as the host sees them.
#include "default_node.h"
#include "loaded_plugin.h"
#include "same_bits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(NodeLoader, WritesOnlyTheRecordsFieldsForIndexZeroAndBelow)
{
    KtNodeLoaderFn loader = pluginNodeLoader();
    ASSERT_NE(loader, nullptr);
    // An index below zero must be answered just like zero.
    for (int index : {0, -1, -1000}) {
        unsigned char bytes[sizeof(KtNodeDescription)];
        std::memset(bytes, 0xA5, sizeof bytes);
        KtNodeDescription record;
        // The record starts out with a known byte everywhere, padding included, so a byte the
        // loader leaves alone can be recognised afterwards.
        std::memcpy(&record, bytes, sizeof record);
        ASSERT_TRUE(loader(index, &record));

        unsigned char after[sizeof(KtNodeDescription)];
        std::memcpy(after, &record, sizeof after);
        // Written: kind (0..3), code (4), name (8..15), methods (16..23) and
        // the eight bytes of the version text (24..31). Nothing else.
        for (size_t b = 0; b < sizeof after; ++b) {
            // Bytes 5 to 7, the gap before the name pointer, and everything from 32 on must still
            // hold the fill. The offsets count on 8-byte pointers.
            const bool written = b < 5 || (b >= 8 && b < 32);
            if (!written) {
                EXPECT_EQ(after[b], 0xA5) << "byte " << b << " for index " << index;
            }
        }
        EXPECT_EQ(record.node_kind, 256);
        EXPECT_EQ(record.output_type, 255);
        EXPECT_STREQ(record.name, "mandelbulb");
        EXPECT_EQ(std::memcmp(record.version, KX_VERSION, 8), 0);
        EXPECT_EQ(std::string(record.version), KX_VERSION);
        // The interface text of this platform's renderer builds.
#if defined(_WIN32)
        EXPECT_STREQ(record.version, "6.0.1.0");
#else
        EXPECT_STREQ(record.version, "6.0.2.0");
#endif
        // The pointer itself is compared: the record refers to the node type's own table, not to a
        // copy.
        EXPECT_EQ(record.methods, mandelbulbType().methods());
    }
}

TEST(NodeLoader, AnswersFalseAndWritesNothingPastTheOnlyType)
{
    KtNodeLoaderFn loader = pluginNodeLoader();
    ASSERT_NE(loader, nullptr);
    for (int index : {1, 2, 1 << 30}) {
        unsigned char before[sizeof(KtNodeDescription)];
        std::memset(before, 0x3C, sizeof before);
        KtNodeDescription record;
        std::memcpy(&record, before, sizeof record);
        EXPECT_FALSE(loader(index, &record));
        // Compares the whole record, padding included, so a refused index must not leave even a
        // partly filled one.
        EXPECT_EQ(std::memcmp(&record, before, sizeof record), 0) << "index " << index;
    }
}

TEST(MethodTables, OnlyParametersAndTheFourProceduralMethodsAreFilled)
{
    const KtNodeMethods* m = mandelbulbType().methods();
    ASSERT_NE(m, nullptr);
    const KtCommonMethods& common = *m->common;
    EXPECT_EQ(common.NodeInitialize, nullptr);
    EXPECT_EQ(common.NodeUpdate, nullptr);
    EXPECT_NE(common.Parameters, nullptr);
    EXPECT_EQ(common.NodeFinish, nullptr);
    EXPECT_EQ(common.PluginInitialize, nullptr);
    EXPECT_EQ(common.PluginCleanup, nullptr);
    // derived carries no type of its own. The cast is right only because this node is a procedural
    // one, whose table has this layout.
    const auto& proc = *static_cast<const KtProceduralMethods*>(m->derived);
    EXPECT_NE(proc.ProceduralInit, nullptr);
    EXPECT_NE(proc.ProceduralCleanup, nullptr);
    EXPECT_NE(proc.ProceduralNumNodes, nullptr);
    EXPECT_NE(proc.ProceduralGetNode, nullptr);
    EXPECT_EQ(proc.ProceduralReserved, nullptr);
}

TEST(Declarations, TenParametersInOrderWithTheirDefaultsBitForBit)
{
    const auto& params = mandelbulbType().params();
    struct Expected {
        const char* name;
        kx::ParamType type;
        kx::Value value;
    };
    // The order counts as well as the content: parameters are matched by position, and the checks
    // at the end pick out 4 (orbitthresh) and 8 (Cval) by number.
    const Expected expected[] = {
        {"gridsize", kx::ParamType::Int, default_node::kGridsize},
        {"max_iter", kx::ParamType::Int, default_node::kMaxIter},
        {"power", kx::ParamType::Float, default_node::kPower},
        {"spheremult", kx::ParamType::Float, default_node::kSpheremult},
        {"orbitthresh", kx::ParamType::Float, default_node::kOrbitthresh},
        {"chunks", kx::ParamType::Int, default_node::kChunks},
        {"threads", kx::ParamType::Int, default_node::kThreads},
        {"julia", kx::ParamType::Bool, default_node::kJulia},
        {"Cval", kx::ParamType::Vector, default_node::kCval},
        {"step_size", kx::ParamType::Float, default_node::kStepSize},
    };
    // Fatal, because the loop runs over params and indexes expected with the same k.
    ASSERT_EQ(params.size(), std::size(expected));
    for (size_t k = 0; k < params.size(); ++k) {
        SCOPED_TRACE(expected[k].name);
        EXPECT_EQ(params[k].name, expected[k].name);
        EXPECT_EQ(params[k].type, expected[k].type);
        // The alternatives must agree before the visit: std::get<T> on the declared default throws
        // if it holds another type than the expected value.
        ASSERT_EQ(params[k].default_value.index(), expected[k].value.index());
        // The visit runs on the expected value, whose type T then selects what to take from the
        // declaration, so one lambda serves ints, floats, bools and vectors.
        std::visit(
            [&](const auto& want) {
                using T = std::decay_t<decltype(want)>;
                EXPECT_TRUE(sameBits(std::get<T>(params[k].default_value), want));
            },
            expected[k].value);
    }
    // The nearest floats to the decimal defaults, not a rounding of doubles
    // done some other way.
    const KtVector cval = std::get<KtVector>(params[8].default_value);
    // These constants are spelled out here, so a wrong value in default_node that the declarations
    // share would still be caught.
    EXPECT_TRUE(sameBits(cval.x, static_cast<float>(-0.161224)));
    EXPECT_TRUE(sameBits(cval.y, static_cast<float>(1.04)));
    EXPECT_TRUE(sameBits(cval.z, static_cast<float>(0.183673)));
    EXPECT_TRUE(sameBits(std::get<float>(params[4].default_value), static_cast<float>(0.05)));
}

}  // namespace
