// The shares of a run spread over parts, and the record a part file keeps.
#include "pipeline/parts.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kxrun {
namespace {

// The N shares of a node's chunks follow one another from chunk 0 to the
// last, each taken once, and differ in size by at most one.
TEST(Parts, SharesCoverEveryChunkOnceInOrder)
{
    for (int total : {0, 1, 2, 7, 30, 31, 450, 1000}) {
        for (int parts : {1, 2, 3, 7, 15, 29, 30, 31, 100}) {
            SCOPED_TRACE(testing::Message() << total << " chunks in " << parts << " parts");
            int next = 0;
            int smallest = total, largest = 0;
            for (int k = 1; k <= parts; ++k) {
                const ChunkRange r = chunkShare(total, PartChoice{k, parts});
                ASSERT_EQ(r.first, next) << "part " << k;
                ASSERT_GE(r.count, 0);
                next += r.count;
                smallest = std::min(smallest, r.count);
                largest = std::max(largest, r.count);
            }
            EXPECT_EQ(next, total);
            EXPECT_LE(largest - smallest, 1);
        }
    }
    // Counts whose products overflow an int.
    const ChunkRange last = chunkShare(2000000000, PartChoice{100000, 100000});
    EXPECT_EQ(last.first + last.count, 2000000000);
}

TEST(Parts, TheRecordLineReadsBackAndNothingElseDoes)
{
    PartRecord r;
    r.part = {2, 15};
    r.chunks = {2, 2};
    r.total_chunks = 30;
    r.run = runIdentity({"generator kxrun 0.1.0", "node_type mandelbulb"}, "radius", 30);
    const std::string line = partComment(r);
    EXPECT_EQ(line, "part 2/15 chunks 2+2 of 30 run " + r.run);
    const std::optional<PartRecord> back = parsePartComment(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->part.index, 2);
    EXPECT_EQ(back->part.count, 15);
    EXPECT_EQ(back->chunks.first, 2);
    EXPECT_EQ(back->chunks.count, 2);
    EXPECT_EQ(back->total_chunks, 30);
    EXPECT_EQ(back->run, r.run);

    const std::string id = r.run;
    for (const std::string& bad : {
             "part 2/15 chunks 2+2 of 30 run " + id + " more",
             "part 2/15 chunks 2+2 of 30 run " + id.substr(1),
             "part 02/15 chunks 2+2 of 30 run " + id,
             "part 16/15 chunks 2+2 of 30 run " + id,
             "part 0/15 chunks 2+2 of 30 run " + id,
             "part 2/15 chunks 2-2 of 30 run " + id,
             "part 2/15  chunks 2+2 of 30 run " + id,
             "part 2/15 chunks +2+2 of 30 run " + id,
             "part 2/15 chunks 2+2 from 30 run " + id,
             std::string("radius 0.01"),
         }) {
        EXPECT_FALSE(parsePartComment(bad)) << bad;
    }
}

// The identity tells runs apart by every recorded line, the radius
// property's name and the chunk count, and is the same for the same run.
TEST(Parts, TheRunIdentityFollowsEveryRecordedChoice)
{
    const std::vector<std::string> run = {"generator kxrun 0.1.0", "node_type mandelbulb",
                                          "param gridsize int 200"};
    const std::string id = runIdentity(run, "radius", 30);
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(runIdentity(run, "radius", 30), id);
    EXPECT_NE(runIdentity({run[0], run[1], "param gridsize int 201"}, "radius", 30), id);
    EXPECT_NE(runIdentity(run, "pscale", 30), id);
    EXPECT_NE(runIdentity(run, "radius", 31), id);
    // Where one line ends and the next starts counts too.
    EXPECT_NE(runIdentity({"ab", "c"}, "radius", 30), runIdentity({"a", "bc"}, "radius", 30));
}

}  // namespace
}  // namespace kxrun
