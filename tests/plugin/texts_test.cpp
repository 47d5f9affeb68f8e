// What a worker and a chunk write to standard output.
#include "chunks.h"
#include "default_node.h"
#include "loaded_plugin.h"
#include "sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

void smallGrid(Settings& s, int32_t gridsize)
{
    s.UI_gridsize = gridsize;
    using namespace default_node;
    s.UI_max_iter = kMaxIter;
    s.UI_power = kPower;
    s.UI_orbitthresh = kOrbitthresh * kOrbitthresh;
    s.UI_julia = kJulia;
    s.UI_Cval = kCval;
}

TEST(WorkerText, TwelveSlicesReportSixTimesThenClose)
{
    Settings s;
    smallGrid(s, 12);
    PointList out;
    testing::internal::CaptureStdout();
    const int64_t kept = fillList(s, 0, 12, 3, out);
    const std::string text = testing::internal::GetCapturedStdout();
    // Reports come before slices 2, 4, ... 12 of the range, each giving the
    // whole percentage of the range already finished.
    const std::string expected =
        "8 percent of chunk 3,25 percent of chunk 3,41 percent of chunk 3,"
        "58 percent of chunk 3,75 percent of chunk 3,91 percent of chunk 3,"
        "finished 1 thread of chunk 3, num total new PTs: " +
        std::to_string(kept) + "\n";
    EXPECT_EQ(text, expected);
    EXPECT_GT(kept, 0);
    EXPECT_EQ((int64_t)out.size(), kept);
    EXPECT_EQ(s.G_counter.load(), kept);
}

TEST(WorkerText, ShortAndEmptyRangesOnlyClose)
{
    Settings s;
    smallGrid(s, 12);
    struct Case {
        int start, end;
    };
    for (const Case c : {Case{4, 4}, Case{9, 2}, Case{0, 4}}) {
        PointList out;
        testing::internal::CaptureStdout();
        const int64_t kept = fillList(s, c.start, c.end, 7, out);
        const std::string text = testing::internal::GetCapturedStdout();
        EXPECT_EQ(text,
                  "finished 1 thread of chunk 7, num total new PTs: " + std::to_string(kept) + "\n")
            << c.start << ".." << c.end;
        if (c.start >= c.end) {
            EXPECT_EQ(kept, 0);
        }
    }
}

TEST(WorkerText, AppendsAfterWhatTheListHeldInGridOrder)
{
    Settings s;
    smallGrid(s, 16);
    PointList out = {KtVector{9.0f, 9.0f, 9.0f}};
    testing::internal::CaptureStdout();
    fillList(s, 3, 9, 0, out);
    testing::internal::GetCapturedStdout();
    ASSERT_GT(out.size(), 1u);
    EXPECT_EQ(out[0].x, 9.0f);
    auto key = [](const KtVector& v) { return std::make_tuple(v.x, v.y, v.z); };
    for (size_t k = 2; k < out.size(); ++k)
        ASSERT_LT(key(out[k - 1]), key(out[k])) << "point " << k;
}

// The texts of one chunk as separate pieces (a progress report ends with a
// comma, a closing line with a line end), sorted, without the total line.
std::vector<std::string> piecesOfChunk(const std::string& text, int chunk)
{
    const std::string tag = "chunk " + std::to_string(chunk) + ",";
    std::vector<std::string> pieces;
    std::string piece;
    for (const char c : text) {
        piece += c;
        if (c != ',' && c != '\n')
            continue;
        // A closing line's comma is inside it.
        if (c == ',' && piece.rfind("finished", 0) == 0)
            continue;
        if (piece.find(tag) != std::string::npos)
            pieces.push_back(piece);
        piece.clear();
    }
    std::sort(pieces.begin(), pieces.end());
    return pieces;
}

// The chunk's workers share its rows, and the expanding thread samples in
// place of workers without slices, yet each worker writes the texts of one
// that sampled its own slices alone: the same reports and the same count.
TEST(ChunkText, EveryWorkerWritesWhatSamplingItsOwnSlicesAloneWrites)
{
    struct Case {
        int32_t gridsize, chunks, threads;
    };
    for (const Case c : {Case{40, 3, 2}, Case{30, 4, 8}, Case{24, 2, 1}, Case{36, 2, 23}}) {
        Settings s;
        smallGrid(s, c.gridsize);
        kx::NodePtr node = kx::createNode(mandelbulbType().name());
        node->setInt("gridsize", c.gridsize);
        node->setInt("max_iter", s.UI_max_iter);
        node->setFlt("power", s.UI_power);
        node->setFlt("orbitthresh", 0.05f);
        node->setBool("julia", false);
        node->setVec("Cval", s.UI_Cval);
        node->setInt("chunks", c.chunks);
        node->setInt("threads", c.threads);
        testing::internal::CaptureStdout();
        const kx::ExpandResult result = kx::expand(*node);
        const std::string text = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(result.ok && result.failures.empty()) << result.error;

        for (int i = 0; i < c.chunks; ++i) {
            SliceRange chunk;
            ASSERT_TRUE(chunkRange(c.gridsize, c.chunks, i, chunk));
            const int32_t workers = workerCount(c.threads, chunk);
            std::string alone;
            for (int32_t t = 0; t < workers; ++t) {
                const SliceRange r = workerRange(chunk, workers, t);
                PointList out;
                testing::internal::CaptureStdout();
                fillList(s, r.start, r.end, i, out);
                alone += testing::internal::GetCapturedStdout();
            }
            const std::vector<std::string> expected = piecesOfChunk(alone, i);
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(piecesOfChunk(text, i), expected)
                << "gridsize " << c.gridsize << ", chunks " << c.chunks << ", threads " << c.threads
                << ", chunk " << i;
        }
    }
}

}  // namespace
