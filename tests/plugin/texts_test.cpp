// What a worker and a chunk write to standard output.
#include "sampler.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void smallGrid(Settings& s, int32_t gridsize)
{
    s.UI_gridsize = gridsize;
    s.UI_max_iter = 10;
    s.UI_power = 8.0f;
    s.UI_orbitthresh = 0.05f * 0.05f;
    s.UI_julia = false;
    s.UI_Cval = KtVector{-0.161224f, 1.04f, 0.183673f};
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

}  // namespace
