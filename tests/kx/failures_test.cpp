// What an expansion records as failed: refused host calls on its threads
// and on the threads its plug-in starts, plug-in threads that report
// failure, exceptions from every procedural method, allocation failures.
#include "counting_params.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Six indices are requested, so a fault in one of them can be told apart from the loss of the
// whole result.
kx::NodePtr faultyNode(int fault)
{
    kxtest::countingType();
    kx::NodePtr n = kx::createNode("counting");
    n->setInt(counting::kCount, 6);
    n->setInt(counting::kFault, fault);
    return n;
}

// True if at least one line contains the part; an empty list gives false.
bool anyContains(const std::vector<std::string>& lines, const std::string& part)
{
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

// ok and line are independent: a failure can be recorded while the expansion as a whole still
// succeeds.
struct FaultCase {
    const char* label;
    int fault;
    bool ok;           // ExpandResult::ok
    const char* line;  // a part of a recorded failure
};

TEST(Failures, EachKindIsRecordedInTheExpansionsResult)
{
    // An exception from a procedural method makes the expansion fail, even one from
    // ProceduralCleanup. Refused calls and a plug-in thread returning 1 are recorded but leave ok
    // true. The ProceduralGetNode case expects index 0 in its line with four jobs as well as with
    // one.
    const std::vector<FaultCase> cases = {
        {"exception in ProceduralInit", counting::kThrowInInit, false,
         "ProceduralInit of node type \"counting\" ended with an exception: fault in"},
        {"exception in ProceduralNumNodes", counting::kThrowInNumNodes, false,
         "ProceduralNumNodes of node type \"counting\" ended with an exception"},
        {"exception in ProceduralCleanup", counting::kThrowInCleanup, false,
         "ProceduralCleanup of node type \"counting\" ended with an exception"},
        {"exception in ProceduralGetNode", counting::kThrowInGetNode, false,
         "ProceduralGetNode(0) ended with an exception: fault in"},
        {"refused call while expanding", counting::kGetUnknownParam, true, "\"no_such_param\""},
        {"plug-in thread returns 1", counting::kWorkerReturnsOne, true, "returned 1"},
        {"refused call on a plug-in thread", counting::kWorkerRefusedCall, true, "KxNodeGetInt"},
    };
    for (const FaultCase& c : cases) {
        for (int jobs : {1, 4}) {
            SCOPED_TRACE(testing::Message() << c.label << ", jobs " << jobs);
            kx::NodePtr node = faultyNode(c.fault);
            kxtest::Messages messages;
            const kx::ExpandResult r = kx::expand(*node, {jobs, {}});
            EXPECT_EQ(r.ok, c.ok) << r.error;
            EXPECT_TRUE(anyContains(r.failures, c.line)) << messages.text();
            EXPECT_FALSE(r.out_of_memory);
            // Every recorded failure was also a message.
            for (const std::string& f : r.failures)
                EXPECT_TRUE(anyContains(messages.lines(), f)) << f;
            // Where the expansion still succeeds, the recorded failure must not cost any of the
            // six slots.
            if (c.ok) {
                EXPECT_EQ(r.nodes.size(), 6u);
            }
        }
    }
}

TEST(Failures, AnExpansionWithoutFaultsRecordsNone)
{
    kx::NodePtr node = faultyNode(counting::kNoFault);
    kxtest::Messages messages;
    const kx::ExpandResult r = kx::expand(*node, {4, {}});
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.failures.empty());
    EXPECT_FALSE(r.out_of_memory);
    // Not even a message is expected, so a new diagnostic on the clean path would fail here.
    EXPECT_EQ(messages.text(), "");
}

TEST(Failures, AnAllocationFailureInTheHostSetsOutOfMemory)
{
#if defined(KX_TEST_SANITIZED)
    GTEST_SKIP() << "the sanitizers' allocators end the process instead of failing";
#endif
    // Stays 0 when the file cannot be opened, as on systems without it, and the test then goes on.
    int overcommit = 0;
    // In mode 1 Linux grants allocations without checking them against available memory, so the
    // oversized request might not fail.
    if (std::ifstream("/proc/sys/vm/overcommit_memory") >> overcommit && overcommit == 1)
        GTEST_SKIP() << "the system promises any amount of memory";
    kx::NodePtr node = faultyNode(counting::kArrayTooLarge);
    kxtest::Messages messages;
    const kx::ExpandResult r = kx::expand(*node, {1, {}});
    // Running out of memory does not clear ok, so a caller has to look at out_of_memory as well.
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.out_of_memory);
    EXPECT_TRUE(anyContains(r.failures, "out of memory")) << messages.text();
}

// Failures belong to the expansion they happened in: a clean node expanded
// alongside faulty ones records nothing.
TEST(Failures, ConcurrentExpansionsKeepTheirOwnFailures)
{
    kx::NodePtr clean = faultyNode(counting::kNoFault);
    // 200 indices instead of 6 give the two expansions more time to overlap.
    clean->setInt(counting::kCount, 200);
    kx::NodePtr faulty = faultyNode(counting::kWorkerRefusedCall);
    kxtest::Messages messages;
    for (int round = 0; round < 10; ++round) {
        // Written by the other thread and read only after join(), so it needs no lock.
        kx::ExpandResult bad;
        // The lambda refers to locals of this round, and a std::thread must be joined before it is
        // destroyed. No assertion that could return early may therefore stand between here and
        // join().
        std::thread other([&] { bad = kx::expand(*faulty, {3, {}}); });
        const kx::ExpandResult good = kx::expand(*clean, {3, {}});
        other.join();
        // front() is evaluated only when the check fails, and then the list has an entry.
        EXPECT_TRUE(good.failures.empty()) << good.failures.front();
        // Exactly one: 0 would mean that the failure was lost or went to the other expansion.
        EXPECT_EQ(bad.failures.size(), 1u);
    }
}

}  // namespace
