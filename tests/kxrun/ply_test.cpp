/*
 * Checks the bytes of a written PLY and what is left on disk when writing succeeds, fails or stops
 * midway. Made-up clouds go out either in one call, writePlyFile, or through a writer's begin, add
 * or addShared, finish and commit; they are read back with readPly or as raw bytes and compared,
 * the one-call file serving as the reference for the streamed one. The target keeps its old
 * content until commit, a promise tested for the writer and again for AtomicFile alone. Listing
 * the test's folder shows whether a temporary file stayed behind.
 */
#include "files.hpp"
#include "io/atomic_file.hpp"
#include "ply_reader.hpp"
#include "test_dir.hpp"
#include "writers/ply_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kxrun {
namespace {

using kxrun_test::PlyCloud;
using kxrun_test::readPly;
using kxrun_test::TestDir;

using kxrun_test::slurp;

// Makes points that give away their place: y is -i, exact in a float for i up to 2^24, so a lost
// or swapped record shows. The offset moves x alone and tells apart points of equal index in
// different blocks; point 2 of ramp(3, 1000) is (1001, -2, 0.004).
std::vector<KtVector> ramp(std::size_t n, float offset)
{
    std::vector<KtVector> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float f = static_cast<float>(i);
        v[i] = KtVector{f * 0.5f + offset, -f, f * f * 1e-3f};
    }
    return v;
}

TEST(PlyWriter, HeaderAndRecordsFollowTheFormat)
{
    TestDir dir;
    const std::vector<KtVector> one{{1.0f, -2.0f, 0.5f}};
    // A block holds a bare pointer and a count, so the vector has to outlive the write.
    const PointCloud cloud{{one.data(), one.size(), 0.25f}};
    std::string error;
    ASSERT_TRUE(writePlyFile(dir.file("a.ply"), {"node_type t", "radius 0.25"}, cloud, error))
        << error;
    const std::string bytes = slurp(dir.file("a.ply"));
    const std::string header = "ply\n"
                               "format binary_little_endian 1.0\n"
                               "comment node_type t\n"
                               "comment radius 0.25\n"
                               "element vertex 1\n"
                               "property float x\n"
                               "property float y\n"
                               "property float z\n"
                               "property float radius\n"
                               "property uchar red\n"
                               "property uchar green\n"
                               "property uchar blue\n"
                               "end_header\n";
    // A record is four floats of 4 bytes and three colour bytes, 19 in all, with no padding.
    // Stopping here on a wrong size also keeps the substr below from starting past the end, which
    // would throw.
    ASSERT_EQ(bytes.size(), header.size() + 19);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    // IEEE 754 single precision, least significant byte first:
    // 1.0 = 3F800000, -2.0 = C0000000, 0.5 = 3F000000, 0.25 = 3E800000;
    // then the colour of a point at the centre: the ramp's first stop,
    // linear (0.20, 0.08, 0.32), as gamma 2.2 bytes.
    const unsigned char expected[19] = {0, 0,    0x80, 0x3F, 0,    0,    0,   0xC0, 0,  0,
                                        0, 0x3F, 0,    0,    0x80, 0x3E, 123, 81,   152};
    // The colour bytes follow from the stop by c^(1/2.2) * 255: 0.20 gives 122.7, rounded to 123,
    // 0.08 gives 81 and 0.32 gives 152.
    EXPECT_EQ(bytes.substr(header.size()),
              std::string(reinterpret_cast<const char*>(expected), 19));
}

TEST(PlyWriter, BlocksComeBackInOrderWithTheirRadius)
{
    TestDir dir;
    // More points than one internal write holds, so the buffer turns over.
    const std::vector<KtVector> a = ramp(70001, 0.0f);
    // A block without points between two full ones must add no record, and its radius of 9 must
    // not turn up in the file.
    const std::vector<KtVector> empty;
    const std::vector<KtVector> b = ramp(3, 1000.0f);
    const PointCloud cloud{
        {a.data(), a.size(), 0.01f}, {empty.data(), 0, 9.0f}, {b.data(), b.size(), 0.02f}};
    std::string error;
    ASSERT_TRUE(writePlyFile(dir.file("c.ply"), {"x"}, cloud, error)) << error;

    PlyCloud back;
    ASSERT_TRUE(readPly(dir.file("c.ply"), back, error)) << error;
    EXPECT_EQ(back.properties,
              (std::vector<std::string>{"x", "y", "z", "radius", "red", "green", "blue"}));
    // Fatal on a mismatch, since the loop below indexes the values by row up to this count.
    ASSERT_EQ(back.vertex_count, a.size() + b.size());
    // Runs on across blocks instead of restarting, so row 70001 has to be the first point of b,
    // with x = 1000.
    std::size_t row = 0;
    for (const PointBlock& block : cloud) {
        for (std::size_t i = 0; i < block.count; ++i, ++row) {
            const float* r = &back.values[row * 7];
            ASSERT_EQ(r[0], block.points[i].x) << row;
            ASSERT_EQ(r[1], block.points[i].y) << row;
            ASSERT_EQ(r[2], block.points[i].z) << row;
            // Exact comparison holds because the floats are stored in binary and not printed as
            // text.
            ASSERT_EQ(r[3], block.radius) << row;
        }
    }
}

TEST(PlyWriter, EmptyCloudAndMultiLineCommentsStayReadable)
{
    TestDir dir;
    std::string error;
    // A line break kept in a comment would start a header line of its own, "lines", which is no
    // PLY keyword; a space takes its place.
    ASSERT_TRUE(writePlyFile(dir.file("e.ply"), {"two\nlines", "three"}, {}, error)) << error;
    PlyCloud back;
    ASSERT_TRUE(readPly(dir.file("e.ply"), back, error)) << error;
    EXPECT_EQ(back.vertex_count, 0u);
    EXPECT_EQ(back.comments, (std::vector<std::string>{"two lines", "three"}));
    // With no vertices the file ends right after its header.
    EXPECT_EQ(back.header_bytes, slurp(dir.file("e.ply")).size());
}

// The run's writer: chunks streamed in, the header settled at the end.
TEST(PlyWriter, StreamedChunksMatchTheWholeCloudWrittenAtOnce)
{
    TestDir dir;
    const std::vector<KtVector> a = ramp(70001, 0.0f);
    const std::vector<KtVector> b = ramp(5, 7.0f);
    const PointCloud cloud{{a.data(), a.size(), 0.01f}, {b.data(), b.size(), 0.02f}};
    RunDescription run;
    run.record.generator = "kxrun test";
    run.record.node_type = "t";
    run.record.params.push_back({"p", kx::ParamType::Int, kx::Value{std::int32_t{3}}});
    std::vector<std::string> comments = formatRunRecord(run.record);
    EXPECT_EQ(comments,
              (std::vector<std::string>{"generator kxrun test", "node_type t", "param p int 3"}));
    {
        std::ofstream(dir.file("s.ply")) << "old";
    }
    std::string error;
    WriterPtr writer = makePlyWriter(dir.file("s.ply"), OutputSettings{});
    ASSERT_TRUE(writer->begin(run, error)) << error;
    for (const PointBlock& block : cloud)
        ASSERT_TRUE(writer->add(block, error)) << error;
    ASSERT_TRUE(writer->finish(error)) << error;
    EXPECT_EQ(slurp(dir.file("s.ply")), "old");  // nothing shows before the commit
    // Finish completes the data and commit puts it under the target's name; the check between them
    // keeps the two steps apart.
    ASSERT_TRUE(writer->commit(error)) << error;

    // The streamed writer adds this line by itself once it has seen both radii, while writePlyFile
    // writes just the comments it is given, so the reference needs it by hand.
    comments.push_back("radius from 0.01 to 0.02 (per point)");
    ASSERT_TRUE(writePlyFile(dir.file("w.ply"), comments, cloud, error)) << error;
    PlyCloud streamed, whole;
    ASSERT_TRUE(readPly(dir.file("s.ply"), streamed, error)) << error;
    ASSERT_TRUE(readPly(dir.file("w.ply"), whole, error)) << error;
    EXPECT_EQ(streamed.comments, whole.comments);
    EXPECT_EQ(streamed.vertex_count, a.size() + b.size());
    EXPECT_TRUE(streamed.values == whole.values);
    // The payloads are the same bytes; only the header's padding differs.
    const std::string s = slurp(dir.file("s.ply"));
    const std::string w = slurp(dir.file("w.ply"));
    EXPECT_EQ(s.substr(streamed.header_bytes), w.substr(whole.header_bytes));
    // Only the two targets are listed, so neither way of writing left a temporary file.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"s.ply", "w.ply"}));
}

// Chunks large enough to be written in pieces by several threads, each
// chunk's points freed as soon as the writer lets go of them: the file is
// the one written in one go from the whole cloud, colours included (their
// farthest distance found from the boxes of runs of records, not from
// every point). The farthest point lies inside the second chunk, in a run
// whose box is not the widest. The last chunk takes the file past 32 MiB,
// where the pieces go through another mapping of the file, one of them
// split there.
TEST(PlyWriter, ChunksWrittenInPiecesOnThreadsMatchTheWholeCloud)
{
    TestDir dir;
    std::vector<std::vector<KtVector>> chunks;
    // The first three chunks take 440006 * 19 = 8360114 bytes and all four 40660171. The 32 MiB
    // mark, 33554432, therefore falls inside the last chunk, about 1.3 million points in; smaller
    // sizes could miss the split there.
    for (std::size_t n : {300001u, 5u, 140000u, 1700003u}) {
        std::vector<KtVector> v(n);
        for (std::size_t i = 0; i < n; ++i) {
            const float f = static_cast<float>(i % 977) / 977.0f;
            // The chunk is not in the list yet, so the list's size is its own index and each chunk
            // sits 0.5 higher in z than the one before.
            v[i] = KtVector{f - 0.5f, 0.25f * std::sin(static_cast<float>(i)),
                            0.5f * static_cast<float>(chunks.size()) - f * f};
        }
        chunks.push_back(std::move(v));
    }
    // Lifts the cloud's top in y from 0.25 to 3 and so moves the box's centre to about y = 1.375.
    // The first chunk's colours thus depend on a point that arrives after it.
    chunks[1][2] = KtVector{-0.5f, 3.0f, 0.5f};
    PointCloud cloud;
    for (const std::vector<KtVector>& v : chunks)
        cloud.push_back(PointBlock{v.data(), v.size(), 0.125f, nullptr});
    RunDescription run;
    run.record.generator = "kxrun test";
    run.record.node_type = "t";
    std::string error;
    ASSERT_TRUE(writePlyFile(dir.file("w.ply"),
                             {"generator kxrun test", "node_type t", "radius 0.125"}, cloud, error))
        << error;

    WriterPtr writer = makePlyWriter(dir.file("s.ply"), OutputSettings{});
    ASSERT_TRUE(writer->begin(run, error)) << error;
    for (const std::vector<KtVector>& v : chunks) {
        auto owned = std::make_shared<std::vector<KtVector>>(v);
        // Built before the pointer is moved away below, as owned may be null afterwards. The move
        // leaves the writer's side with the only reference, so a chunk let go of too early would
        // be read after it is freed.
        const PointBlock block{owned->data(), owned->size(), 0.125f, nullptr};
        ASSERT_TRUE(writer->addShared(block, std::move(owned), error)) << error;
    }
    ASSERT_TRUE(writer->finish(error)) << error;
    ASSERT_TRUE(writer->commit(error)) << error;

    PlyCloud streamed, whole;
    ASSERT_TRUE(readPly(dir.file("s.ply"), streamed, error)) << error;
    ASSERT_TRUE(readPly(dir.file("w.ply"), whole, error)) << error;
    EXPECT_EQ(streamed.vertex_count, 2140009u);
    EXPECT_EQ(streamed.comments, whole.comments);
    const std::string s = slurp(dir.file("s.ply"));
    const std::string w = slurp(dir.file("w.ply"));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, some 40 MB each, on
    // a failure.
    EXPECT_TRUE(s.substr(streamed.header_bytes) == w.substr(whole.header_bytes));
}

TEST(PlyWriter, AnAbandonedStreamLeavesTheTargetAsItWas)
{
    TestDir dir;
    {
        std::ofstream(dir.file("k.ply")) << "old";
    }
    const std::vector<KtVector> a = ramp(10, 0.0f);
    std::string error;
    WriterPtr writer = makePlyWriter(dir.file("k.ply"), OutputSettings{});
    ASSERT_TRUE(writer->begin(RunDescription{}, error)) << error;
    ASSERT_TRUE(writer->add({a.data(), a.size(), 1.0f}, error)) << error;
    ASSERT_TRUE(writer->finish(error)) << error;
    // Abandoned at the last moment possible: the file is finished and only the commit is missing.
    writer->abandon();
    EXPECT_EQ(slurp(dir.file("k.ply")), "old");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"k.ply"});

    // Abandoned while its threads may still be writing a large chunk.
    writer = makePlyWriter(dir.file("k.ply"), OutputSettings{});
    ASSERT_TRUE(writer->begin(RunDescription{}, error)) << error;
    auto big = std::make_shared<std::vector<KtVector>>(ramp(600000, 1.0f));
    const PointBlock block{big->data(), big->size(), 1.0f, nullptr};
    ASSERT_TRUE(writer->addShared(block, std::move(big), error)) << error;
    writer->abandon();
    // Destroys the writer before the folder is checked, so whatever its destructor does counts
    // too.
    writer.reset();
    EXPECT_EQ(slurp(dir.file("k.ply")), "old");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"k.ply"});
}

TEST(AtomicFile, TargetIsReplacedOnlyByACompleteFile)
{
    TestDir dir;
    const std::string target = dir.file("t.ply");
    {
        std::ofstream(target) << "old";
    }
    std::string error;

    AtomicFile abandoned;
    ASSERT_TRUE(abandoned.open(target, error)) << error;
    std::fputs("half", abandoned.stream());
    // Moves the text from the stream's buffer into the file, so that the check below runs with
    // bytes really written.
    std::fflush(abandoned.stream());
    EXPECT_EQ(slurp(target), "old");  // nothing shows while writing
    abandoned.discard();
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.ply"});

    {
        AtomicFile dropped;  // an exception or early return: the destructor cleans up
        ASSERT_TRUE(dropped.open(target, error)) << error;
        std::fputs("half", dropped.stream());
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.ply"});

    AtomicFile complete;
    ASSERT_TRUE(complete.open(target, error)) << error;
    std::fputs("new", complete.stream());
    // Nothing flushes the stream first, so commit itself has to get the buffered "new" into the
    // file.
    ASSERT_TRUE(complete.commit(error)) << error;
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.ply"});
}

TEST(AtomicFile, UnwritablePlacesFailWithAReasonAndLeaveNothing)
{
    TestDir dir;
    std::string error;
    // The parent folders do not exist and must not be created; the error has to name the path.
    const std::string missing = dir.file("no/such/folder/x.ply");
    EXPECT_FALSE(writePlyFile(missing, {}, {}, error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_TRUE(dir.entries().empty());

    // A folder under the target's name: the rename fails, the temporary goes.
    std::filesystem::create_directory(dir.file("d.ply"));
    // Emptied so that the text searched below can come only from the second failure.
    error.clear();
    EXPECT_FALSE(writePlyFile(dir.file("d.ply"), {}, {}, error));
    EXPECT_NE(error.find("d.ply"), std::string::npos) << error;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"d.ply"});
}

#if !defined(_WIN32)
TEST(AtomicFile, AnInterruptedWriterLeavesNoFileBehind)
{
    TestDir dir;
    const std::string target = dir.file("i.ply");
    // Empties the stdio buffers before the fork; otherwise the child would start with a copy of
    // the parent's pending output and could write it a second time.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves by a signal or by _exit, never by returning, or it would go on running the
    // test program beside its parent. Neither way runs the destructor of f, so removing the file
    // is left to the signal handling.
    if (child == 0) {
        AtomicFile f;
        std::string error;
        if (!f.open(target, error))
            _exit(3);
        std::fputs("partial", f.stream());
        std::fflush(f.stream());
        std::raise(SIGINT);
        _exit(4);  // not reached: the handler re-raises with the default action
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // True only if the signal itself ended the child. A normal exit prints its status instead: 3
    // if the file could not be opened, 4 if the child outlived the signal.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    // The target never existed, so an empty folder means that neither it nor the temporary file is
    // there.
    EXPECT_TRUE(dir.entries().empty());
}
#endif

}  // namespace
}  // namespace kxrun
