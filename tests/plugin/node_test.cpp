// Whole mandelbulb nodes expanded through the host, against an independent
// plain loop over the grid.
#include "fast_kernel_name.h"
#include "loaded_plugin.h"
#include "reference_sampler.h"
#include "same_bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The last two fields have defaults, so cases that only test the split or the sampling rule can
// leave them out.
struct NodeSettings {
    const char* label;
    ReferenceSettings rule;
    int32_t chunks;
    int32_t threads;
    float spheremult = 1.0f;
    float step_size = 0.0f;
};

// The name is read from the loaded type, so the plug-in is registered before the host is asked for
// a node of it.
kx::NodePtr makeNode(const NodeSettings& s)
{
    kx::NodePtr node = kx::createNode(mandelbulbType().name());
    node->setInt("gridsize", s.rule.gridsize);
    node->setInt("max_iter", s.rule.max_iter);
    node->setFlt("power", s.rule.power);
    node->setFlt("orbitthresh", s.rule.orbitthresh);
    node->setBool("julia", s.rule.julia);
    node->setVec("Cval", s.rule.cval);
    node->setInt("chunks", s.chunks);
    node->setInt("threads", s.threads);
    node->setFlt("spheremult", s.spheremult);
    node->setFlt("step_size", s.step_size);
    return node;
}

struct Expanded {
    kx::ExpandResult result;
    std::vector<KtVector> points;  // every node's array, in index order
    std::string text;              // the plug-in's standard output
};

// Standard output is captured only around the expansion. Google Test allows one such capture at a
// time, so this must not be called while another is active.
Expanded expandNode(const NodeSettings& s, int jobs)
{
    kx::NodePtr node = makeNode(s);
    Expanded e;
    testing::internal::CaptureStdout();
    kx::ExpandOptions options;
    options.jobs = jobs;
    e.result = kx::expand(*node, options);
    e.text = testing::internal::GetCapturedStdout();
    // A chunk that kept no points gives a null node and adds nothing here, so the joined array has
    // no gap for it.
    for (const kx::NodePtr& out : e.result.nodes) {
        if (!out)
            continue;
        const kx::Array* array = out->getArray("points");
        if (array == nullptr || array->vectors() == nullptr)
            continue;
        e.points.insert(e.points.end(), array->vectors(), array->vectors() + array->count());
    }
    return e;
}

ReferenceSettings grid(int32_t gridsize)
{
    ReferenceSettings r;
    r.gridsize = gridsize;
    return r;
}

ReferenceSettings withPower(ReferenceSettings r, float power)
{
    r.power = power;
    return r;
}

ReferenceSettings julia(ReferenceSettings r)
{
    r.julia = true;
    return r;
}

ReferenceSettings constant(ReferenceSettings r, KtVector c)
{
    r.cval = c;
    return r;
}

// Without map steps the end point is the start point and the distance moved is 0: a threshold of 0
// keeps every grid point inside radius 2, a positive one keeps none.
ReferenceSettings noIterations(ReferenceSettings r, float thresh)
{
    r.max_iter = 0;
    r.orbitthresh = thresh;
    return r;
}

ReferenceSettings threshold(ReferenceSettings r, float thresh)
{
    r.orbitthresh = thresh;
    return r;
}

// Builds with the integer-power kernel sample integer powers without the C
// library, so there the plain loop is not their reference: a node must
// instead keep exactly the points of one chunk on one thread.
bool plainLoopIsTheReference(float power)
{
    // The kernel is asked for per power, so within one build the answer can differ between power 8
    // and power 2.5.
    return std::string(bulbscatterKernelName(power)) == "c-library";
}

std::vector<KtVector> expectedPoints(const ReferenceSettings& r)
{
    if (plainLoopIsTheReference(r.power))
        return referencePoints(r);
    // This reference comes from the node itself, so comparing with it shows that the split changes
    // nothing, not that the points agree with the plain loop.
    return expandNode(NodeSettings{"one chunk, one thread", r, 1, 1}, 1).points;
}

TEST(WholeNode, MatchesThePlainLoopBitForBitWhateverTheSplit)
{
    // Two cases are less plain than their labels. Twenty slices in 33 chunks leave at least 13
    // chunks empty, so null nodes must not disturb the joined points. The plain loop squares the
    // threshold, so -0.05 must act as 0.05 does.
    const NodeSettings cases[] = {
        {"small default", grid(48), 30, 8},
        {"uneven split", grid(31), 7, 8},
        {"many threads", grid(40), 3, 23},
        {"over 64 threads", grid(40), 1, 90},
        {"more chunks than slices", grid(20), 33, 2},
        {"one chunk one thread", grid(36), 1, 1},
        {"julia", julia(grid(44)), 9, 5},
        {"power 3 through powf", withPower(grid(40), 3.0f), 6, 4},
        {"power 2.5", withPower(grid(32), 2.5f), 4, 3},
        {"julia power 3", constant(julia(withPower(grid(36), 3.0f)), {0.2f, 0.3f, -0.1f}), 4, 3},
        {"no iterations, threshold 0", noIterations(grid(24), 0.0f), 5, 3},
        {"negative threshold", threshold(grid(32), -0.05f), 5, 3},
    };
    for (const NodeSettings& s : cases) {
        SCOPED_TRACE(s.label);
        const std::vector<KtVector> expected = expectedPoints(s.rule);
        // Two empty sets would compare equal, so a case that keeps nothing would prove nothing.
        ASSERT_FALSE(expected.empty());
        // The same points must come out whether the host expands with one job or with four.
        for (int jobs : {1, 4}) {
            const Expanded e = expandNode(s, jobs);
            ASSERT_TRUE(e.result.ok) << e.result.error;
            // Empty chunks count too: 33 chunks over 20 slices must still report 33 nodes.
            EXPECT_EQ(e.result.num_nodes, s.chunks);
            EXPECT_TRUE(samePoints(e.points, expected))
                << "jobs " << jobs << ": " << e.points.size() << " points, expected "
                << expected.size();
        }
    }
}

// For power 8 the plain loop multiplies r2 up to its fourth power, while by_powf makes it call
// powf(r2, 4). The results may round differently, so only the first can be asked to match bit for
// bit.
TEST(WholeNode, PowerEightMultipliesAndAgreesWithPowfUpToRounding)
{
    ReferenceSettings by_powf = grid(64);
    by_powf.powf_for_eight = true;
    const NodeSettings s{"power 8", grid(64), 4, 4};
    const Expanded e = expandNode(s, 2);
    if (plainLoopIsTheReference(8.0f)) {
        EXPECT_TRUE(samePoints(e.points, referencePoints(s.rule)));
    }
    // Only the counts are compared, because rounding can tip samples near the boundary either way.
    // With 50000 points from the node, the two counts must differ by less than 50.
    const std::vector<KtVector> other = referencePoints(by_powf);
    const double difference = std::abs((double)other.size() - (double)e.points.size());
    EXPECT_LT(difference, 0.001 * (double)e.points.size());
}

TEST(WholeNode, OutputNodesArePointsOfTheGridsRadius)
{
    const NodeSettings cases[] = {
        {"defaults", grid(40), 4, 2, 1.0f, 0.0f},
        {"edited", grid(40), 4, 2, 2.5f, 0.75f},
        {"zero radius", grid(40), 4, 2, 0.0f, 0.0f},
        {"negative radius", grid(40), 4, 2, -1.0f, -2.0f},
    };
    for (const NodeSettings& s : cases) {
        SCOPED_TRACE(s.label);
        const Expanded e = expandNode(s, 1);
        ASSERT_EQ(e.result.nodes.size(), 4u);
        for (const kx::NodePtr& node : e.result.nodes) {
            ASSERT_TRUE(node);
            EXPECT_EQ(node->type().name(), "points");
            EXPECT_EQ(node->name(), "");
            // The spacing 2/40 is 0.05, so the four multipliers give 0.05, 0.125, 0 and -0.05:
            // zero and negative radii must come through unclamped. The comparison is exact, so the
            // expression's float operations and their order matter.
            EXPECT_EQ(node->getFlt("radius"), (2.0f / 40.0f) * s.spheremult);
            EXPECT_EQ(node->getInt("mode"), 1);
            EXPECT_EQ(node->getFlt("step_size"), s.step_size);
            const kx::Array* array = node->getArray("points");
            ASSERT_NE(array, nullptr);
            EXPECT_EQ(array->elementType(), KX_TYPE_VECTOR);
            EXPECT_EQ(array->keys(), 1);
            EXPECT_GT(array->count(), 0u);
        }
    }
}

TEST(WholeNode, ChunksWithoutPointsGiveNullAndTheRunningTotal)
{
    // A threshold no orbit can reach: every chunk is empty, and each still
    // writes the running total, which stays 0.
    const NodeSettings none{"none kept", noIterations(grid(10), 1.0f), 3, 2};
    const Expanded e = expandNode(none, 1);
    ASSERT_EQ(e.result.nodes.size(), 3u);
    for (const kx::NodePtr& node : e.result.nodes) {
        EXPECT_FALSE(node);
    }
    size_t lines = 0;
    // The newline in the pattern ties a match to a total of exactly 0; resuming one character past
    // a match finds the next line.
    for (size_t at = e.text.find("total sphere count: 0\n"); at != std::string::npos;
         at = e.text.find("total sphere count: 0\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u);
}

TEST(WholeNode, TheTotalLineCountsEveryChunkSoFar)
{
    const NodeSettings s{"serial", grid(30), 3, 2};
    // The loop below pairs the k-th total line with chunk k, which holds only if the chunks are
    // expanded one after another, hence the single job.
    const Expanded e = expandNode(s, 1);
    std::vector<std::string> totals;
    for (size_t at = e.text.find("total sphere count: "); at != std::string::npos;
         at = e.text.find("total sphere count: ", at + 1))
        totals.push_back(e.text.substr(at, e.text.find('\n', at) - at));
    ASSERT_EQ(totals.size(), 3u);
    size_t running = 0;
    for (size_t k = 0; k < 3; ++k) {
        // A null node adds 0, so its line repeats the total before it: chunks of 5, 0 and 7 points
        // would give 5, 5 and 12.
        running += e.result.nodes[k] ? e.result.nodes[k]->getArray("points")->count() : 0;
        EXPECT_EQ(totals[k], "total sphere count: " + std::to_string(running));
    }
    // Each worker's closing text arrives whole.
    size_t closing = 0;
    // Three chunks of two workers make six closing texts. One broken up by another worker's output
    // would not match the pattern, and the count would fall short.
    for (size_t at = e.text.find("finished 1 thread of chunk "); at != std::string::npos;
         at = e.text.find("finished 1 thread of chunk ", at + 1))
        ++closing;
    EXPECT_EQ(closing, 6u);
}

// Settings that ask for nothing sensible must still expand without a crash
// or undefined behaviour (the sanitizer builds run this too).
TEST(WholeNode, DegenerateSettingsNeverCrash)
{
    struct Case {
        int32_t gridsize, chunks, threads, max_iter;
        bool points_expected;
    };
    // The flag asks for a comparison with expectedPoints, not for a non-empty result. With
    // gridsize 1 the only sample is (-1.25, -1.25, -1.25), whose squared length 4.6875 exceeds 4,
    // so the plain loop keeps nothing either.
    const Case cases[] = {
        {0, 3, 2, 10, false},    {-8, 3, 2, 10, false}, {16, 0, 2, 10, false},
        {16, -4, 2, 10, false},  {16, 3, 0, 10, false}, {16, 3, -7, 10, false},
        {16, 3, 2, -1, false},   {1, 1, 1, 10, true},   {2, 5, 70, 10, true},
        {16, 1000, 3, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.gridsize << " " << c.chunks << " " << c.threads << " " << c.max_iter);
        ReferenceSettings r = grid(c.gridsize);
        r.max_iter = c.max_iter;
        const NodeSettings s{"degenerate", r, c.chunks, c.threads};
        const Expanded e = expandNode(s, 3);
        EXPECT_TRUE(e.result.ok);
        // The count must come back as it was set, even when it is 0 or -4.
        EXPECT_EQ(e.result.num_nodes, c.chunks);
        if (c.points_expected) {
            EXPECT_TRUE(samePoints(e.points, expectedPoints(r)));
        } else {
            EXPECT_TRUE(e.points.empty());
        }
    }
}

// The calls go straight to the method table, with one index below the range, the first one past it
// and one far beyond. A rejected index must leave the record usable, as the same data serves the
// later calls and the cleanup.
TEST(WholeNode, ChunkIndicesOutsideTheCountGiveNull)
{
    kx::NodePtr node = makeNode(NodeSettings{"range", grid(16), 4, 2});
    const KtProceduralMethods& proc = mandelbulbProcedural();
    void* data = nullptr;
    ASSERT_EQ(proc.ProceduralInit(node->handle(), &data), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(proc.ProceduralGetNode(node->handle(), data, -1), nullptr);
    EXPECT_EQ(proc.ProceduralGetNode(node->handle(), data, 4), nullptr);
    EXPECT_EQ(proc.ProceduralGetNode(node->handle(), data, 1 << 30), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(proc.ProceduralCleanup(node->handle(), data), 1);
}

}  // namespace
