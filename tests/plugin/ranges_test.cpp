// Chunk and worker ranges: the single-precision split of the grid's slices.
#include "chunks.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

// The count is bounded first, and that bounded count, not the requested one, is what divides the
// chunk. Passing the request to workerRange would leave the slices of the dropped workers
// unsampled.
std::vector<SliceRange> workersOf(const SliceRange& chunk, int32_t threads)
{
    std::vector<SliceRange> out;
    const int32_t n = workerCount(threads, chunk);
    for (int32_t t = 0; t < n; ++t)
        out.push_back(workerRange(chunk, n, t));
    return out;
}

TEST(ChunkRanges, DefaultsSplitAsTheFloatRatioSays)
{
    SliceRange c{};
    // The ratio 200/30 is about 6.67 and bounds are cut to whole slices: chunk 0 ends at 6, chunk
    // 1 at 13 (13.33), and chunk 29 starts at 193 (193.33).
    ASSERT_TRUE(chunkRange(200, 30, 0, c));
    EXPECT_EQ(c.start, 0);
    EXPECT_EQ(c.end, 6);
    // Six slices over 8 workers give 0.75 each, so the cut bounds run 0, 0, 1, 2, 3, 3, 4, 5, 6.
    // Workers 0 and 4 get empty ranges, which are valid.
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {1, 2}, {2, 3},
                                                       {3, 3}, {3, 4}, {4, 5}, {5, 6}};
    const auto w = workersOf(c, 8);
    ASSERT_EQ(w.size(), expected.size());
    for (size_t t = 0; t < w.size(); ++t) {
        EXPECT_EQ(w[t].start, expected[t].first) << "worker " << t;
        EXPECT_EQ(w[t].end, expected[t].second) << "worker " << t;
    }
    ASSERT_TRUE(chunkRange(200, 30, 1, c));
    EXPECT_EQ(c.start, 6);
    EXPECT_EQ(c.end, 13);
    ASSERT_TRUE(chunkRange(200, 30, 29, c));
    EXPECT_EQ(c.start, 193);
    EXPECT_EQ(c.end, 200);
}

TEST(ChunkRanges, LastChunkAndLastWorkerReachTheEnd)
{
    // The float ratio 31/7 stops chunk 6 at 30, leaving slice 30 to nobody.
    SliceRange c{};
    ASSERT_TRUE(chunkRange(31, 7, 6, c));
    EXPECT_EQ(c.start, 26);
    EXPECT_EQ(c.end, 31);
    // 23 workers over chunk 1's seven slices would stop at 12.
    ASSERT_TRUE(chunkRange(200, 30, 1, c));
    const auto w = workersOf(c, 23);
    ASSERT_EQ(w.size(), 23u);
    EXPECT_EQ(w.back().end, 13);
}

TEST(ChunkRanges, NoRangeOutsideTheChunksOrForANonFiniteRatio)
{
    SliceRange c{};
    // Indices must lie from 0 up to, but not including, the chunk count, so 30 of 30 already
    // fails. No index fits a count of 0 or -3.
    const std::vector<std::tuple<int32_t, int32_t, int>> cases = {
        {200, 30, -1}, {200, 30, 30}, {200, 0, 0}, {0, 0, 0}, {200, -3, 0}, {200, 30, 1 << 30}};
    for (const auto& [grid, chunks, i] : cases)
        EXPECT_FALSE(chunkRange(grid, chunks, i, c)) << grid << " " << chunks << " " << i;
}

// In these cases the limit is the larger of 64 and the slice count: 65 workers on 6 slices become
// 64, while 1000 slices let 500 through and cut two billion to 1000.
TEST(WorkerCounts, NegativeMeansNoneAndHugeCountsAreBounded)
{
    const SliceRange narrow{0, 6};
    const SliceRange wide{0, 1000};
    EXPECT_EQ(workerCount(-4, narrow), 0);
    EXPECT_EQ(workerCount(0, narrow), 0);
    EXPECT_EQ(workerCount(8, narrow), 8);
    EXPECT_EQ(workerCount(64, narrow), 64);
    EXPECT_EQ(workerCount(65, narrow), 64);
    EXPECT_EQ(workerCount(500, wide), 500);
    EXPECT_EQ(workerCount(2000000000, wide), 1000);
}

// Every slice of the grid belongs to exactly one worker of one chunk.
TEST(Coverage, EverySliceIsSampledExactlyOnce)
{
    struct Case {
        int32_t grid, chunks, threads;
    };
    std::vector<Case> cases = {{200, 30, 8},  {31, 7, 8},    {200, 30, 23}, {200, 30, 1},
                               {200, 30, 65}, {200, 30, 64}, {10, 3, 100},  {7, 20, 3},
                               {1, 1, 1},     {1291, 30, 8}, {1000, 7, 13}, {97, 96, 2},
                               {200, 1, 200}, {5, 5, 5}};
    // The sweep adds 504 combinations, many with more chunks than slices or more threads than
    // slices.
    for (int32_t grid = 1; grid <= 60; grid += 7)
        for (int32_t chunks = 1; chunks <= 70; chunks += 9)
            for (int32_t threads = 1; threads <= 70; threads += 11)
                cases.push_back({grid, chunks, threads});

    for (const Case& k : cases) {
        std::vector<int> hits((size_t)k.grid, 0);
        for (int i = 0; i < k.chunks; ++i) {
            SliceRange c{};
            // This must succeed even for a chunk that holds no slices; such a chunk is an empty
            // range, not a failure.
            ASSERT_TRUE(chunkRange(k.grid, k.chunks, i, c));
            for (const SliceRange& w : workersOf(c, k.threads)) {
                ASSERT_LE(w.start, w.end);
                for (int m = w.start; m < w.end; ++m) {
                    // The bounds are asserted before the index is used, so a wrong range ends the
                    // test instead of writing outside hits.
                    ASSERT_GE(m, 0);
                    ASSERT_LT(m, k.grid);
                    ++hits[(size_t)m];
                }
            }
        }
        // A count of 0 means a gap between ranges, 2 or more an overlap.
        for (int32_t m = 0; m < k.grid; ++m)
            ASSERT_EQ(hits[(size_t)m], 1) << "slice " << m << " of gridsize " << k.grid
                                          << ", chunks " << k.chunks << ", threads " << k.threads;
    }
}

}  // namespace
