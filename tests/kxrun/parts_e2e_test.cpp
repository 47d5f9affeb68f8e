// A run spread over several processes: --part K/N writes one share of the
// chunks as a PLY of its own, and --merge joins the shares into the very
// bytes the whole run writes.
#include "files.hpp"
#include "kxrun_exe.hpp"
#include "ply_reader.hpp"
#include "run_process.hpp"
#include "test_dir.hpp"
#include "text_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using kxrun_test::kxrun;
using kxrun_test::lines;
using kxrun_test::Outcome;
using kxrun_test::PlyCloud;
using kxrun_test::readPly;
using kxrun_test::slurp;
using kxrun_test::TestDir;

namespace fs = std::filesystem;

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes the N parts of `node` into `dir` as part1.ply ... partN.ply.
std::vector<std::string> writeParts(const TestDir& dir, const std::vector<std::string>& node,
                                    int parts, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> paths;
    for (int k = 1; k <= parts; ++k) {
        const std::string path = dir.file("part" + std::to_string(k) + ".ply");
        const std::string share = std::to_string(k) + "/" + std::to_string(parts);
        const Outcome run =
            kxrun(concat(concat({"-q", "--part", share, "-o", path}, node), extra), dir);
        EXPECT_EQ(run.exit_code, 0) << share << ": " << run.err;
        paths.push_back(path);
    }
    return paths;
}

// x, y, z and the radius of every point, in the file's order.
std::vector<float> positions(const PlyCloud& cloud)
{
    std::vector<float> out;
    const std::size_t stride = cloud.properties.size();
    for (std::size_t i = 0; i < cloud.vertex_count; ++i)
        out.insert(out.end(), cloud.values.begin() + std::ptrdiff_t(i * stride),
                   cloud.values.begin() + std::ptrdiff_t(i * stride + 4));
    return out;
}

struct SplitCase {
    const char* label;
    std::vector<std::string> node;
    int parts;
    std::vector<std::string> extra;  // options of the whole run and of every part
};

// The merged file is the whole run's, byte for byte (header comments,
// padding and colours included), whatever the share count, the node, the
// order the parts are given in and the jobs each part ran with; each part
// on its own is a PLY of its share of the whole run's points, in order.
TEST(KxrunParts, MergedPartsAreTheWholeRunsBytesAndEachPartIsItsShare)
{
    const std::vector<SplitCase> cases = {
        {"three parts", {"mandelbulb", "gridsize=48"}, 3, {}},
        {"one part", {"mandelbulb", "gridsize=40"}, 1, {}},
        {"more parts than chunks", {"mandelbulb", "gridsize=40", "chunks=4"}, 6, {}},
        {"julia, one job", {"mandelbulb", "gridsize=44", "julia=true"}, 5, {"--jobs", "1"}},
        {"other radius name",
         {"mandelbulb", "gridsize=40", "spheremult=1.5"},
         4,
         {"--radius-name", "pscale"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.label);
        TestDir dir(std::string("-") + std::to_string(&c - cases.data()));
        const std::string whole = dir.file("whole.ply");
        const Outcome run = kxrun(concat(concat({"-q", "-o", whole}, c.node), c.extra), dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        std::vector<std::string> parts = writeParts(dir, c.node, c.parts, c.extra);
        // Given last to first: the merge puts them in their order.
        std::reverse(parts.begin(), parts.end());
        const std::string merged = dir.file("merged.ply");
        const Outcome merge = kxrun(concat(concat({"--merge"}, parts), {"-o", merged}), dir);
        ASSERT_EQ(merge.exit_code, 0) << merge.err;
        EXPECT_EQ(merge.out, "");
        const std::string want = slurp(whole);
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(slurp(merged) == want) << "the merged file differs from the whole run's";

        PlyCloud whole_cloud;
        std::string error;
        ASSERT_TRUE(readPly(whole, whole_cloud, error)) << error;
        std::vector<float> joined;
        std::reverse(parts.begin(), parts.end());
        for (const std::string& p : parts) {
            PlyCloud part;
            ASSERT_TRUE(readPly(p, part, error)) << error;
            EXPECT_EQ(part.properties, whole_cloud.properties);
            const std::vector<float> own = positions(part);
            joined.insert(joined.end(), own.begin(), own.end());
        }
        EXPECT_TRUE(joined == positions(whole_cloud)) << "the parts are not the whole in order";
    }
}

// A part records its run: its comments are the whole run's, then the part
// line, so --from a part repeats the whole run.
TEST(KxrunParts, APartRecordsItsShareAndRepeatsTheWholeRunWithFrom)
{
    TestDir dir;
    const std::vector<std::string> node = {"mandelbulb", "gridsize=40"};
    const std::vector<std::string> parts = writeParts(dir, node, 4);
    PlyCloud part;
    std::string error;
    ASSERT_TRUE(readPly(parts[1], part, error)) << error;
    const auto line = std::find_if(part.comments.begin(), part.comments.end(),
                                   [](const std::string& c) { return c.rfind("part ", 0) == 0; });
    ASSERT_NE(line, part.comments.end());
    // 30 chunks in four shares: 0-6, 7-14, 15-21, 22-29.
    EXPECT_EQ(line->substr(0, 30), "part 2/4 chunks 7+8 of 30 run ");

    const std::string again = dir.file("again.ply");
    const Outcome from = kxrun({"-q", "--from", parts[1], "-o", again}, dir);
    ASSERT_EQ(from.exit_code, 0) << from.err;
    const std::string whole = dir.file("whole.ply");
    ASSERT_EQ(kxrun(concat({"-q", "-o", whole}, node), dir).exit_code, 0);
    EXPECT_TRUE(slurp(again) == slurp(whole));
}

TEST(KxrunParts, PartFilesAreReadByThirdPartyReaders)
{
    if (!fs::exists("/usr/bin/pcl_ply2pcd"))
        GTEST_SKIP() << "pcl-tools is not installed";
    TestDir dir;
    const std::vector<std::string> parts = writeParts(dir, {"mandelbulb", "gridsize=40"}, 3);
    for (const std::string& p : parts) {
        PlyCloud ours;
        std::string error;
        ASSERT_TRUE(readPly(p, ours, error)) << error;
        const std::string pcd = p + ".pcd";
        const Outcome pcl = kxrun_test::runProcess({"/usr/bin/pcl_ply2pcd", "-format", "0", p, pcd},
                                                   dir.path().string());
        ASSERT_EQ(pcl.exit_code, 0) << pcl.err << pcl.out;
        EXPECT_NE(slurp(pcd).find("\nPOINTS " + std::to_string(ours.vertex_count) + "\n"),
                  std::string::npos);
    }
}

// Exit 2, one line starting with `message`, and the folder as it was.
void expectRefusedIn(const Outcome& run, const std::string& message, const TestDir& dir,
                     const std::vector<std::string>& before)
{
    EXPECT_EQ(run.exit_code, 2);
    const std::vector<std::string> err = lines(run.err);
    ASSERT_EQ(err.size(), 1u) << run.err;
    EXPECT_EQ(err[0].rfind(message, 0), 0u) << err[0];
    EXPECT_EQ(dir.entries(), before);
}

TEST(KxrunParts, BadPartArgumentsAndWholeCloudOutputsAreRefused)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"--part", "0/3"}, "kxrun: --part: expected K/N"},
        {{"--part", "4/3"}, "kxrun: --part: expected K/N"},
        {{"--part", "3"}, "kxrun: --part: expected K/N"},
        {{"--part", "1/0"}, "kxrun: --part: expected K/N"},
        {{"--part", "-1/3"}, "kxrun: --part: expected K/N"},
        {{"--part", "1/3/4"}, "kxrun: --part: expected K/N"},
        {{"--part", "1 /3"}, "kxrun: --part: expected K/N"},
        {{"--part", "1/100001"}, "kxrun: --part: expected K/N"},
        {{"--part", "1/3", "--part", "2/3"}, "kxrun: --part: given twice"},
        {{"--part", "1/3", "--preview", "p.png"}, "kxrun: --part: --preview needs the whole cloud"},
        {{"--part", "1/3", "--html", "v.html"}, "kxrun: --part: 'v.html' needs the whole cloud"},
        {{"--part", "1/3", "-o", "v2.html"}, "kxrun: --part: 'v2.html' needs the whole cloud"},
        {{"--part", "1/3", "--shell"}, "kxrun: --part: --shell needs the whole cloud"},
        {{"--part", "1/3", "--normals"}, "kxrun: --part: --normals needs the whole cloud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        TestDir dir;
        const Outcome run =
            kxrun(concat(concat({"mandelbulb", "gridsize=20", "-o", "a.ply"}, c.args), {}), dir);
        kxrun_test::expectRefused(run, c.message, dir);
    }
}

// Writes `text` as the whole file `path`.
void put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(KxrunParts, TheMergeRefusesAnythingButOneRunsPartsEachOnceAndWhole)
{
    TestDir dir;
    const std::vector<std::string> node = {"mandelbulb", "gridsize=32"};
    const std::vector<std::string> parts = writeParts(dir, node, 3);
    const std::string p1 = parts[0], p2 = parts[1], p3 = parts[2];
    // A part of another run, a part cut short, one with bytes beyond its
    // points, one whose record was edited, a whole run and a file kxrun
    // did not write.
    const std::string other = dir.file("other.ply");
    ASSERT_EQ(
        kxrun({"-q", "--part", "2/3", "mandelbulb", "gridsize=33", "-o", other}, dir).exit_code, 0);
    const std::string bytes = slurp(p2);
    const std::string cut = dir.file("cut.ply");
    put(cut, bytes.substr(0, bytes.size() - 5));
    const std::string longer = dir.file("longer.ply");
    put(longer, bytes + "x");
    std::string edited_text = bytes;
    const std::size_t at = edited_text.find("param gridsize int 32");
    ASSERT_NE(at, std::string::npos);
    edited_text[at + 20] = '4';  // gridsize 34, same length
    const std::string edited = dir.file("edited.ply");
    put(edited, edited_text);
    const std::string whole = dir.file("whole.ply");
    ASSERT_EQ(kxrun(concat({"-q", "-o", whole}, node), dir).exit_code, 0);
    const std::string text = dir.file("notes.ply");
    put(text, "ply\nthis is not ours\n");
    // The target exists already: every refusal leaves it as it was.
    const std::string out = dir.file("merged.ply");
    put(out, "the old target");

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--merge", "-o", out}, "kxrun: --merge: expected the part files"},
        {{"--merge", p1, p2, p3}, "kxrun: --merge: expected -o FILE.ply"},
        {{"--merge", p1, p2, p3, "-o", dir.file("m.html")}, "kxrun: --merge: expected -o FILE.ply"},
        {{"--merge", p1, p2, p3, "-o", out, "--preview", dir.file("m.png")},
         "kxrun: --merge: --preview cannot be given with --merge"},
        {{"--merge", p1, p3, "-o", out}, "kxrun: --merge: part 2/3 of run "},
        {{"--merge", p1, p2, p2, p3, "-o", out},
         "kxrun: --merge: " + p2 + ": part 2/3 given twice"},
        {{"--merge", p1, other, p3, "-o", out}, "kxrun: --merge: " + other + ": part 2/3 of run "},
        {{"--merge", p1, cut, p3, "-o", out}, "kxrun: --merge: " + cut + ": cut short"},
        {{"--merge", p1, longer, p3, "-o", out},
         "kxrun: --merge: " + longer + ": has bytes beyond"},
        {{"--merge", p1, edited, p3, "-o", out},
         "kxrun: --merge: " + edited + ": not a part file kxrun wrote"},
        {{"--merge", whole, "-o", out}, "kxrun: --merge: " + whole + ": holds a whole run"},
        {{"--merge", p1, text, "-o", out}, "kxrun: --merge: " + text + ": not a PLY file"},
        {{"--merge", p1, dir.file("absent.ply"), "-o", out},
         "kxrun: --merge: " + dir.file("absent.ply") + ": cannot be read"},
    };
    const std::vector<std::string> before = dir.entries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        expectRefusedIn(kxrun(c.args, dir), c.message, dir, before);
        EXPECT_EQ(slurp(out), "the old target");
    }
    // The parts of another run name it: the message says which differs.
    const Outcome mixed = kxrun({"--merge", p1, other, p3, "-o", out}, dir);
    EXPECT_NE(mixed.err.find("parts of different runs"), std::string::npos) << mixed.err;
}

}  // namespace
