// The pool of merged runs: which run a chunk's points are merged into.
#include "merge_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Sizes near the largest that is pooled, above anything the sampling tests
// leave in the pool.
constexpr size_t kBase = 524000;

// Takes every run the pool holds (it keeps a few), whatever the tests run
// before left there, for as long as the result lives: the runs of a test
// are then the pool's only ones.
std::vector<std::unique_ptr<MergeBuffer>> emptyThePool()
{
    std::vector<std::unique_ptr<MergeBuffer>> taken;
    for (int k = 0; k < 16; ++k)
        taken.push_back(std::make_unique<MergeBuffer>(1));
    return taken;
}

TEST(MergeBuffer, ARunGoesToTheSmallestPooledRunThatHoldsIt)
{
    const auto earlier = emptyThePool();
    std::vector<std::unique_ptr<MergeBuffer>> runs;
    std::vector<const KtVector*> where;
    for (size_t k = 1; k <= 4; ++k) {
        runs.push_back(std::make_unique<MergeBuffer>(kBase + k));
        where.push_back(runs.back()->data());
    }
    // Given back largest first, so that the first that fits is not the best.
    for (size_t k = 4; k-- > 0;)
        runs[k].reset();

    MergeBuffer smaller(kBase - 1);
    EXPECT_EQ(smaller.data(), where[0]);
    MergeBuffer fits_only_the_largest(kBase + 4);
    EXPECT_EQ(fits_only_the_largest.data(), where[3]);
}

TEST(MergeBuffer, AFullPoolKeepsTheLargestRuns)
{
    const auto earlier = emptyThePool();
    // Fill the pool with four runs, then give back a larger one: it takes
    // the place of the smallest.
    std::vector<const KtVector*> where;
    {
        std::vector<std::unique_ptr<MergeBuffer>> runs;
        for (size_t k = 1; k <= 4; ++k) {
            runs.push_back(std::make_unique<MergeBuffer>(kBase + k));
            where.push_back(runs.back()->data());
        }
    }
    const KtVector* larger = nullptr;
    {
        MergeBuffer run(kBase + 200);
        larger = run.data();
    }
    MergeBuffer small(kBase + 1);
    EXPECT_EQ(small.data(), where[1]);
    MergeBuffer large(kBase + 100);
    EXPECT_EQ(large.data(), larger);
}

}  // namespace
