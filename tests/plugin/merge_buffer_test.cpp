// The pool of merged runs: which run a chunk's points are merged into.
#include "merge_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Sizes near the largest that is pooled, above anything the other tests
// leave in the pool, so that the four kept here are the pool's only runs.
constexpr size_t kBase = 524000;

TEST(MergeBuffer, ARunGoesToTheSmallestPooledRunThatHoldsIt)
{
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
