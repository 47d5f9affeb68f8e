// Procedural expansion: the same nodes in index order whatever the number
// of jobs, progress reported one index at a time.
#include "counting_params.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// With these two values the slots 4, 9, 14 and 19 are expected to be null, because (i + 1) % 5 is
// 0 there, and the other 19 hold nodes.
constexpr int kNodes = 23;
constexpr int kNullEvery = 5;

// countingType() comes first because createNode() finds the type by its name. The origin and
// spacing are exact in binary floating point, and the tests compare the resulting points and radii
// exactly.
kx::NodePtr countingNode(int count, int null_every)
{
    kxtest::countingType();
    kx::NodePtr n = kx::createNode("counting", "probe");
    n->setInt(counting::kCount, count);
    n->setInt(counting::kNullEvery, null_every);
    n->setVec(counting::kOrigin, KtVector{-1.0f, 0.5f, 2.0f});
    n->setFlt(counting::kSpacing, 0.125f);
    return n;
}

TEST(Expand, GivesTheSameNodesInIndexOrderWhateverTheJobs)
{
    kx::NodePtr proc = countingNode(kNodes, kNullEvery);
    // The one-job result is the reference for every other job count below.
    const kx::ExpandResult serial = kx::expand(*proc, {1, {}});
    ASSERT_TRUE(serial.ok) << serial.error;
    ASSERT_EQ(serial.num_nodes, kNodes);
    ASSERT_EQ(serial.nodes.size(), std::size_t(kNodes));

    // 64 jobs are more than the 23 indices, and 0 must be accepted too and give the same nodes.
    for (int jobs : {1, 2, 3, 8, 64, 0}) {
        SCOPED_TRACE(testing::Message() << "jobs " << jobs);
        const kx::ExpandResult r = jobs == 1 ? kx::ExpandResult() : kx::expand(*proc, {jobs, {}});
        // For one job the reference is checked against itself, so only the checks with fixed
        // expectations (null slots, type, mode, point count) tell anything in that round.
        const kx::ExpandResult& got = jobs == 1 ? serial : r;
        ASSERT_TRUE(got.ok) << got.error;
        ASSERT_EQ(got.nodes.size(), serial.nodes.size());
        for (int i = 0; i < kNodes; ++i) {
            SCOPED_TRACE(testing::Message() << "index " << i);
            const kx::Node* n = got.nodes[std::size_t(i)].get();
            // Index i's slot holds node i: the one with i + 1 points.
            if ((i + 1) % kNullEvery == 0) {
                // A null node is a valid answer, not a failure: ok was asserted above, and the
                // slot stays in place so that later nodes keep their index.
                EXPECT_EQ(n, nullptr);
                continue;
            }
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->type().name(), "points");
            // A value of 1 stands for a single request, so two jobs taking the same index would
            // show here.
            EXPECT_EQ(n->getInt("mode"), 1) << "index asked for more than once";
            const kx::Array* points = n->getArray("points");
            ASSERT_NE(points, nullptr);
            ASSERT_EQ(points->count(), std::uint32_t(i + 1));
            const kx::Array* expected = serial.nodes[std::size_t(i)]->getArray("points");
            // The sizes must agree before memcmp reads that many bytes from both arrays.
            ASSERT_EQ(points->byteSize(), expected->byteSize());
            EXPECT_EQ(std::memcmp(points->data(), expected->data(), points->byteSize()), 0);
            EXPECT_EQ(n->getFlt("radius"), serial.nodes[std::size_t(i)]->getFlt("radius"));
        }
    }
}

TEST(Expand, ReportsProgressOneIndexAtATimeFromAtMostJobsThreads)
{
    for (int jobs : {1, 4}) {
        SCOPED_TRACE(testing::Message() << "jobs " << jobs);
        kx::NodePtr proc = countingNode(40, 0);
        // Set while a callback runs. The other captured variables are plain objects without a
        // lock, which relies on the host making one call at a time.
        std::atomic<bool> inside{false};
        bool overlapped = false;
        std::vector<std::pair<int, int>> calls;
        std::set<std::thread::id> threads;
        kx::ExpandOptions options;
        options.jobs = jobs;
        options.on_progress = [&](int done, int total) {
            // exchange() returns the previous value, so true means that another call had entered
            // and not yet left.
            if (inside.exchange(true))
                overlapped = true;
            calls.emplace_back(done, total);
            threads.insert(std::this_thread::get_id());
            inside = false;
        };
        const kx::ExpandResult r = kx::expand(*proc, options);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_FALSE(overlapped);
        ASSERT_EQ(calls.size(), 40u);
        for (std::size_t k = 0; k < calls.size(); ++k) {
            // The done count must rise by one per call, from 1 to 40, in the order of the calls,
            // whichever index was finished.
            EXPECT_EQ(calls[k].first, int(k) + 1);
            EXPECT_EQ(calls[k].second, 40);
        }
        // Only an upper bound can be checked, since a fast thread may take many indices and leave
        // others none.
        EXPECT_LE(threads.size(), std::size_t(jobs));
        if (jobs == 1) {
            // With one job the work stays on the calling thread. The set cannot be empty here,
            // because 40 calls were asserted above.
            EXPECT_EQ(*threads.begin(), std::this_thread::get_id());
        }
    }
}

// The threads that expand indices are kept from one expansion to the next;
// each expansion's still start from the caller's rounding mode, whatever an
// index of an earlier expansion left on them.
TEST(Expand, IndicesStartInTheCallersRoundingModeOnReusedThreadsToo)
{
    // The test puts FE_TONEAREST back after each expansion, which restores the caller's state only
    // if that was the mode to begin with.
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    // FE_TOWARDZERO is missing from the list because the callback leaves it on the threads: a
    // leftover mode can then never pass for the expected one.
    for (int mode : {FE_UPWARD, FE_TONEAREST, FE_DOWNWARD}) {
        SCOPED_TRACE(testing::Message() << "rounding mode " << mode);
        kx::NodePtr proc = countingNode(60, 0);
        std::mutex mutex;
        std::map<std::thread::id, int> first;  // the mode each thread started in
        kx::ExpandOptions options;
        options.jobs = 4;
        options.on_progress = [&](int, int) {
            std::lock_guard<std::mutex> lock(mutex);
            // emplace() keeps the entry a thread already has, so later calls on it, made after the
            // mode was changed below, do not replace the first reading.
            first.emplace(std::this_thread::get_id(), std::fegetround());
            // Left on the thread, for the next expansion to start over.
            std::fesetround(FE_TOWARDZERO);
        };
        std::fesetround(mode);
        const kx::ExpandResult r = kx::expand(*proc, options);
        // Restored before the assertions, since a failing ASSERT returns at once and would leave
        // the changed mode to the tests that follow.
        std::fesetround(FE_TONEAREST);
        ASSERT_TRUE(r.ok) << r.error;
        // Without an entry the loop below would check nothing and pass.
        ASSERT_FALSE(first.empty());
        for (const auto& [thread, seen] : first)
            EXPECT_EQ(seen, mode);
    }
}

// A range of indices is what a host spreads over processes: exactly those
// indices are asked for, each giving the node a whole expansion gives it,
// and the range is clipped to the node's count.
TEST(Expand, ARangeExpandsOnlyItsIndicesAndEachAsTheWholeDoes)
{
    kx::NodePtr proc = countingNode(kNodes, kNullEvery);
    const kx::ExpandResult whole = kx::expand(*proc, {1, {}});
    ASSERT_TRUE(whole.ok) << whole.error;
    // Both pairs are half-open: the end index itself is not expanded.
    struct Range {
        int first, end;          // asked for
        int got_first, got_end;  // expanded
    };
    // 20..99 is clipped to 20..23, and 7..7 is empty. In the last case the end of -1 comes out as
    // the node's count and the start of 30 is clipped to it, which leaves the empty range 23..23.
    for (const Range& range : {Range{3, 11, 3, 11}, Range{0, 1, 0, 1}, Range{20, 99, 20, kNodes},
                               Range{7, 7, 7, 7}, Range{30, -1, kNodes, kNodes}}) {
        for (int jobs : {1, 4}) {
            SCOPED_TRACE(testing::Message()
                         << "range " << range.first << ".." << range.end << ", jobs " << jobs);
            std::set<int> handed;
            // Stays -1 if progress is never reported, which is what an empty range must give.
            int last_total = -1;
            kx::ExpandOptions options;
            options.jobs = jobs;
            options.first_index = range.first;
            options.end_index = range.end;
            options.on_progress = [&](int, int total) { last_total = total; };
            const kx::ExpandResult r = kx::expand(*proc, options);
            ASSERT_TRUE(r.ok) << r.error;
            // The node's full count is reported even when only a part of it is expanded.
            EXPECT_EQ(r.num_nodes, kNodes);
            EXPECT_EQ(r.first_index, range.got_first);
            EXPECT_EQ(r.end_index, range.got_end);
            // The slots are numbered by the node's own indices, not from the start of the range,
            // so the vector keeps its full length and the slots outside the range are null.
            ASSERT_EQ(r.nodes.size(), std::size_t(kNodes));
            const int count = range.got_end - range.got_first;
            // The total counts the indices of the range: 3..11 reports 8, and 20..99 reports 3
            // after clipping.
            EXPECT_EQ(last_total, count == 0 ? -1 : count);
            for (int i = 0; i < kNodes; ++i) {
                const kx::Node* n = r.nodes[std::size_t(i)].get();
                const kx::Node* w = whole.nodes[std::size_t(i)].get();
                // An index inside the range may be null as well, such as 4 in 3..11, if the whole
                // expansion gave null there.
                if (i < range.got_first || i >= range.got_end || w == nullptr) {
                    EXPECT_EQ(n, nullptr) << "index " << i;
                    continue;
                }
                ASSERT_NE(n, nullptr) << "index " << i;
                EXPECT_EQ(n->getInt("mode"), 1) << "index " << i << " asked for more than once";
                const kx::Array* got = n->getArray("points");
                const kx::Array* want = w->getArray("points");
                ASSERT_EQ(got->byteSize(), want->byteSize());
                EXPECT_EQ(std::memcmp(got->data(), want->data(), got->byteSize()), 0);
            }
        }
    }
}

TEST(Expand, CountingNodesMakesNoNodeAndReportsAFailedInit)
{
    kx::NodePtr proc = countingNode(kNodes, 0);
    // Success comes with an empty node list here, unlike expand(), which gives a slot for each
    // index.
    const kx::ExpandResult counted = kx::countNodes(*proc);
    ASSERT_TRUE(counted.ok) << counted.error;
    EXPECT_EQ(counted.num_nodes, kNodes);
    EXPECT_TRUE(counted.nodes.empty());
    EXPECT_TRUE(counted.failures.empty());

    kx::NodePtr failing = countingNode(3, 0);
    failing->setBool(counting::kFailInit, true);
    kxtest::Messages messages;
    const kx::ExpandResult refused = kx::countNodes(*failing);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("ProceduralInit"), std::string::npos) << refused.error;
}

struct Refusal {
    const char* label;
    // A function rather than a node, so that each case creates its node inside the loop, under its
    // own trace label.
    std::function<kx::NodePtr()> node;
    bool ok;
    const char* error;  // a part of the error, when !ok
};

TEST(Expand, RefusesWhatIsNoWorkingProceduralAndTakesNoCountAsZero)
{
    // The first two cases must fail with an error. The last two must succeed without nodes, a
    // count of -3 being treated like 0.
    const std::vector<Refusal> cases = {
        {"no procedural", [] { return kx::createNode("points"); }, false, "\"points\""},
        {"init fails",
         [] {
             kx::NodePtr n = countingNode(3, 0);
             n->setBool(counting::kFailInit, true);
             return n;
         },
         false, "ProceduralInit"},
        {"negative count", [] { return countingNode(-3, 0); }, true, ""},
        {"zero count", [] { return countingNode(0, 0); }, true, ""},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.label);
        kx::NodePtr proc = c.node();
        ASSERT_NE(proc, nullptr);
        for (int jobs : {1, 4}) {
            // Created anew for each run, so that the text searched below comes from this run
            // alone.
            kxtest::Messages messages;
            const kx::ExpandResult r = kx::expand(*proc, {jobs, {}});
            const std::string err = messages.text();
            EXPECT_EQ(r.ok, c.ok) << r.error;
            EXPECT_TRUE(r.nodes.empty());
            if (!c.ok) {
                EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
                // The error in the result must also reach the host's messages, word for word.
                EXPECT_NE(err.find(r.error), std::string::npos) << err;
            }
        }
    }
}

}  // namespace
