// kxrun end to end: the real binary, the real host library and the real
// mandelbulb plug-in, small grids.
#include "core/value_parse.hpp"
#include "files.hpp"
#include "io/png_io.hpp"
#include "kxrun_exe.hpp"
#include "ply_reader.hpp"
#include "preview/preview.hpp"
#include "run_process.hpp"
#include "test_dir.hpp"
#include "text_lines.hpp"
#include "writers/formats.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace {

using kxrun_test::Outcome;
using kxrun_test::runProcess;
using kxrun_test::TestDir;

namespace fs = std::filesystem;

// Samples along each axis. 40 gives 64000 samples in all, a step of 2.5 / 40 = 0.0625 and a sphere
// radius of 2 / 40 = 0.05.
constexpr int kGrid = 40;

using kxrun_test::kxrun;

using kxrun_test::lines;
using kxrun_test::PlyCloud;
using kxrun_test::readPly;
using kxrun_test::slurp;

// The grid coordinate of sample index k, as the plug-in places samples.
float gridCoordinate(int k, int g)
{
    // With g = 40, k = 0 gives -1.25, k = 20 gives 0 and k = 39 gives about 1.1875. The order of
    // the operations matters: gridIndex compares the result with ==, and dividing k by g instead
    // of multiplying by the rounded reciprocal could differ in the last bit.
    return (static_cast<float>(k) * (1.0f / static_cast<float>(g)) - 0.5f) * 2.5f;
}

// Inverts gridCoordinate by trying every index and asking for exact equality, so a coordinate that
// is off by one bit counts as no grid sample and gives -1.
int gridIndex(float c, int g)
{
    for (int k = 0; k < g; ++k) {
        if (gridCoordinate(k, g) == c)
            return k;
    }
    return -1;
}

// The largest running total the plug-in printed: every sample it accepted.
long long pluginTotal(const std::string& out)
{
    // Stays -1 when no total was printed, which no vertex count can equal.
    long long best = -1;
    const std::string tag = "total sphere count: ";
    // Takes the maximum over all the totals, so the order in which the workers' lines come out
    // does not matter. Searching on from at + 1 keeps the loop moving past the tag just read, and
    // stoll stops at the first character after the number.
    for (std::size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
        best = std::max(best, std::stoll(out.substr(at + tag.size())));
    }
    return best;
}

// Whether `text` has the shape of `pattern`, where each '#' stands for a
// figure (one or more digits and points) and every other character for
// itself.
bool hasShape(const std::string& text, const std::string& pattern)
{
    // Walks `text` once, with t at the next character not yet matched. For "12.5 s" and the
    // pattern "# s", the '#' takes "12.5" and the two characters left match themselves.
    std::size_t t = 0;
    for (const char c : pattern) {
        if (c != '#') {
            if (t >= text.size() || text[t] != c)
                return false;
            ++t;
            continue;
        }
        // Takes as many digits and points as there are, with no stepping back, so a pattern must
        // not have a digit or a point right after a '#'. The cast is needed because isdigit is
        // undefined for negative char values.
        const std::size_t first = t;
        while (t < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[t])) || text[t] == '.'))
            ++t;
        // A '#' that matched nothing is a missing figure, not an empty one.
        if (t == first)
            return false;
    }
    // Text left over after the pattern fails too, so a match covers the whole string.
    return t == text.size();
}

TEST(KxrunEndToEnd, WritesEveryAcceptedSampleAsASphereInGridOrder)
{
    TestDir dir;
    const std::string ply = dir.file("bulb.ply");
    // -v is needed here: without it the plug-in's totals do not reach standard output, and
    // pluginTotal would have nothing to read.
    const Outcome run = kxrun(
        {"-v", "mandelbulb", "gridsize=" + std::to_string(kGrid), "-o", ply, "--jobs", "4"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    kxrun_test::PlyCloud cloud;
    std::string error;
    ASSERT_TRUE(kxrun_test::readPly(ply, cloud, error)) << error;
    EXPECT_EQ(cloud.properties,
              (std::vector<std::string>{"x", "y", "z", "radius", "red", "green", "blue"}));
    ASSERT_GT(cloud.vertex_count, 0u);
    // Ties the file to the plug-in's own count, so a sample lost or written twice between the two
    // shows up.
    EXPECT_EQ(static_cast<long long>(cloud.vertex_count), pluginTotal(run.out));
    EXPECT_NE(run.err.find("kxrun: " + std::to_string(cloud.vertex_count) + " points"),
              std::string::npos)
        << run.err;

    // The same float arithmetic as the radius in the file, hence the exact comparison below;
    // spheremult is left at its default.
    const float radius = 2.0f / static_cast<float>(kGrid);
    // Lower than any grid index, so the first row passes the order check without a special case.
    int previous[3] = {-1, -1, -1};
    for (std::size_t i = 0; i < cloud.vertex_count; ++i) {
        // Seven values to a row, in the order of the properties checked above: x, y, z, radius,
        // red, green, blue.
        const float* v = &cloud.values[7 * i];
        ASSERT_EQ(v[3], radius) << i;
        const int k[3] = {gridIndex(v[0], kGrid), gridIndex(v[1], kGrid), gridIndex(v[2], kGrid)};
        ASSERT_TRUE(k[0] >= 0 && k[1] >= 0 && k[2] >= 0) << "not a grid sample: row " << i;
        // Accepted samples lie within a distance of 2 from the origin; the comparison is between
        // squares, hence 4.
        ASSERT_LE(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 4.0f) << i;
        // Chunks in index order, workers in order, each in slice, y, z
        // order: over the whole file the samples' grid indices ascend.
        ASSERT_TRUE(std::lexicographical_compare(previous, previous + 3, k, k + 3))
            << "out of order at row " << i;
        // The order is strict, so a repeated sample fails as well: after (3, 5, 9) may come (3, 6,
        // 0), but not (3, 5, 9) again.
        std::copy(k, k + 3, previous);
    }
}

// Colours as the preview's ramp gives them: by the distance from the middle
// of the bounding box, redder and brighter outwards up to gold at the
// farthest point. (The ramp's first stop is checked where the PLY layout is.)
TEST(KxrunEndToEnd, ColoursFollowTheDistanceFromTheCloudsCentre)
{
    TestDir dir;
    const std::string ply = dir.file("c.ply");
    const Outcome run =
        kxrun({"-q", "mandelbulb", "gridsize=" + std::to_string(kGrid), "-o", ply}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    PlyCloud cloud;
    std::string error;
    ASSERT_TRUE(readPly(ply, cloud, error)) << error;
    // Enough points for the count of distinct colours below to mean something.
    ASSERT_GT(cloud.vertex_count, 100u);
    // Starts outside every coordinate the grid can give, so the first point sets both ends of the
    // box.
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (std::size_t i = 0; i < cloud.vertex_count; ++i) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], cloud.values[7 * i + std::size_t(k)]);
            hi[k] = std::max(hi[k], cloud.values[7 * i + std::size_t(k)]);
        }
    }
    std::vector<std::pair<double, std::size_t>> by_distance;
    for (std::size_t i = 0; i < cloud.vertex_count; ++i) {
        double d2 = 0.0;
        for (int k = 0; k < 3; ++k) {
            // Measured from the middle of the box, (lo + hi) / 2 on each axis, and not from the
            // origin or the mean of the points: the ramp is anchored there.
            const double d = cloud.values[7 * i + std::size_t(k)] - (lo[k] + hi[k]) * 0.5;
            d2 += d * d;
        }
        // The distance comes first in the pair so that sorting orders by it; the row index goes
        // along to find the colour again.
        by_distance.emplace_back(std::sqrt(d2), i);
    }
    std::sort(by_distance.begin(), by_distance.end());
    auto rgb = [&](std::size_t i) {
        return std::vector<float>{cloud.values[7 * i + 4], cloud.values[7 * i + 5],
                                  cloud.values[7 * i + 6]};
    };
    std::set<std::vector<float>> colours;
    float red = 0.0f, green = 0.0f;
    // From the innermost point outwards, each colour is held against the one before. Equal values
    // pass, since points at nearly the same distance may share a colour.
    for (const auto& entry : by_distance) {
        const std::vector<float> c = rgb(entry.second);
        // Red and green grow along the whole ramp (blue dips and rises).
        ASSERT_GE(c[0], red) << entry.second;
        ASSERT_GE(c[1], green) << entry.second;
        red = c[0];
        green = c[1];
        colours.insert(c);
    }
    // One colour for the whole cloud would pass the checks in the loop; this is what rules it out.
    EXPECT_GT(colours.size(), 50u);
    const std::vector<float> rim = rgb(by_distance.back().second);
    EXPECT_EQ(rim[0], 255.0f);  // gold at the rim
    EXPECT_GT(rim[1], 200.0f);
    // Guards the other end: the innermost point has to be darker in green than the rim, so the
    // ramp is really crossed.
    EXPECT_LT(rgb(by_distance.front().second)[1], rim[1]);
}

// --radius-name renames the radius property and nothing else.
TEST(KxrunEndToEnd, RadiusNameRenamesTheRadiusProperty)
{
    TestDir dir;
    const Outcome a = kxrun({"-q", "mandelbulb", "gridsize=16", "-o", dir.file("a.ply")}, dir);
    const Outcome b = kxrun({"-q", "mandelbulb", "gridsize=16", "--radius-name", "scalar_radius",
                             "-o", dir.file("b.ply")},
                            dir);
    ASSERT_EQ(a.exit_code, 0) << a.err;
    ASSERT_EQ(b.exit_code, 0) << b.err;
    PlyCloud pa, pb;
    std::string error;
    ASSERT_TRUE(readPly(dir.file("a.ply"), pa, error)) << error;
    ASSERT_TRUE(readPly(dir.file("b.ply"), pb, error)) << error;
    EXPECT_EQ(pb.properties,
              (std::vector<std::string>{"x", "y", "z", "scalar_radius", "red", "green", "blue"}));
    // EXPECT_TRUE on the comparison, not EXPECT_EQ, so that a failure does not print every value
    // of both clouds.
    EXPECT_TRUE(pa.values == pb.values);
    // The header comments match as well, so the new name appears in the property line alone.
    EXPECT_EQ(pa.comments, pb.comments);
}

TEST(KxrunEndToEnd, CommentsRecordTheNodeTypeEveryParameterAndTheRadius)
{
    // The julia, Cval and spheremult values are typed in forms or amounts that let the checks
    // below see how each is written back, and spheremult also has to show in the radius.
    TestDir dir;
    const std::string ply = dir.file("j.ply");
    const Outcome run = kxrun({"-q", "mandelbulb", "gridsize=24", "julia=on", "Cval=-0.2,1.0,0.2",
                               "spheremult=1.5", "-o", ply},
                              dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    kxrun_test::PlyCloud cloud;
    std::string error;
    ASSERT_TRUE(kxrun_test::readPly(ply, cloud, error)) << error;

    const Outcome listed = kxrun({"--list", "mandelbulb"}, dir);
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    std::vector<std::string> declared;  // names in declaration order, from --list
    for (const std::string& line : lines(listed.out)) {
        // rfind with position 0 can match only at the very start, so this asks whether the line
        // begins with two spaces, as parameter lines do. The name then runs to the next space: for
        // "  julia bool" that space is at 7, and 7 - 2 gives the 5 letters.
        if (line.rfind("  ", 0) == 0)
            declared.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    ASSERT_EQ(declared.size(), 10u) << listed.out;

    std::vector<std::string> recorded;
    std::map<std::string, std::string> value;
    for (const std::string& c : cloud.comments) {
        std::istringstream words(c);
        std::string tag, name, type, text;
        // Reads four words, so a value has to be recorded without spaces; a vector is one word,
        // with commas between its parts.
        words >> tag >> name >> type >> text;
        if (tag != "param")
            continue;
        recorded.push_back(name);
        value[name] = text;
    }
    // Compares names and order at once: every declared parameter is recorded, also the ones the
    // command line did not set, and none twice.
    EXPECT_EQ(recorded, declared);
    EXPECT_EQ(value["gridsize"], "24");
    // Values are recorded in one normal form, not as typed: `on` becomes true, and the 1.0 in Cval
    // becomes 1.
    EXPECT_EQ(value["julia"], "true");
    EXPECT_EQ(value["Cval"], "-0.2,1,0.2");
    EXPECT_EQ(value["spheremult"], "1.5");
    // 2 / 24 * 1.5 is about 0.125. The text comes from the program's own formatFloat, so the test
    // does not fix how many digits are written.
    const std::string radius = kxrun::formatFloat(2.0f / 24.0f * 1.5f);
    EXPECT_NE(std::find(cloud.comments.begin(), cloud.comments.end(), "node_type mandelbulb"),
              cloud.comments.end());
    EXPECT_NE(std::find(cloud.comments.begin(), cloud.comments.end(), "radius " + radius),
              cloud.comments.end())
        << radius;
    for (std::size_t i = 0; i < cloud.vertex_count; ++i)
        ASSERT_EQ(cloud.values[7 * i + 3], 2.0f / 24.0f * 1.5f);
    // kxrun knows nothing of the plug-in's build: no line names a kernel.
    for (const std::string& c : cloud.comments)
        EXPECT_NE(c.rfind("kernel", 0), 0u) << c;
}

// Runs the same job with one and with eight jobs, each to files of its own, and compares them byte
// by byte. Anything that depends on which chunk finishes first, or that records the number of
// jobs, would make them differ.
TEST(KxrunEndToEnd, OutputsAreTheSameBytesWhateverTheJobs)
{
    TestDir dir;
    std::string ply[2], png[2];
    const char* jobs[2] = {"1", "8"};
    for (int i = 0; i < 2; ++i) {
        ply[i] = dir.file(std::string("j") + jobs[i] + ".ply");
        png[i] = dir.file(std::string("j") + jobs[i] + ".png");
        const Outcome run =
            kxrun({"-q", "--jobs", jobs[i], "mandelbulb", "gridsize=" + std::to_string(kGrid),
                   "chunks=7", "-o", ply[i], "--preview", png[i], "--size", "160x120"},
                  dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    const std::string a = slurp(ply[0]);
    // Two empty files would be equal too.
    ASSERT_GT(a.size(), 300u);
    EXPECT_TRUE(a == slurp(ply[1])) << "PLY files differ";
    EXPECT_TRUE(slurp(png[0]) == slurp(png[1])) << "previews differ";
}

// The plug-in's text only with -v (on standard output); -q leaves nothing
// on standard error but errors.
TEST(KxrunEndToEnd, VerboseShowsThePluginAndQuietLeavesOnlyErrors)
{
    TestDir dir;
    const std::string grid = "gridsize=" + std::to_string(kGrid);
    const std::string ply = dir.file("v.ply");
    // Three runs that differ only in -v and -q. They share one output path, as this test looks at
    // the two text streams and not at the PLY.
    const Outcome plain = kxrun({"mandelbulb", grid, "--jobs", "3", "-o", ply}, dir);
    const Outcome verbose = kxrun({"mandelbulb", grid, "--jobs", "3", "-v", "-o", ply}, dir);
    const Outcome quiet = kxrun({"mandelbulb", grid, "--jobs", "3", "-q", "-o", ply}, dir);
    for (const Outcome* o : {&plain, &verbose, &quiet})
        ASSERT_EQ(o->exit_code, 0) << o->err;
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    // Every worker's closing line, whole: 30 chunks of 8 workers.
    std::size_t closing = 0;
    for (const std::string& line : lines(verbose.out)) {
        if (line.find("finished 1 thread of chunk ") != std::string::npos) {
            ++closing;
            // The shape is compared from "finished" on, so whatever the line has in front of it is
            // left open. Two workers' lines mixed into one would not fit the shape.
            EXPECT_TRUE(hasShape(line.substr(line.find("finished")),
                                 "finished 1 thread of chunk #, num total new PTs: #"))
                << line;
        }
    }
    // 30 * 8 = 240. The number follows from the node's own chunks and threads, not from --jobs,
    // which is 3 here.
    EXPECT_EQ(closing, 240u);
    // Fails as well when no total was printed, as pluginTotal then gives -1.
    EXPECT_GT(pluginTotal(verbose.out), 0) << verbose.out;

    for (const Outcome* o : {&plain, &verbose}) {
        // Standard error is a file here: a plain line at each tenth of the
        // 30 chunks, then the summary.
        const std::vector<std::string> err = lines(o->err);
        // Ten progress lines and the summary. The quiet run is not in this loop, since its
        // standard error was found empty above.
        ASSERT_EQ(err.size(), 11u) << o->err;
        // i = 0 expects "3/30 chunks, 10%" and i = 9 expects "30/30 chunks, 100%". The lines are
        // compared whole and in order, although three jobs work on the chunks.
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(err[static_cast<std::size_t>(i)],
                      "kxrun: expanding mandelbulb: " + std::to_string(3 * (i + 1)) +
                          "/30 chunks, " + std::to_string(10 * (i + 1)) + "%");
        }
        // Times, rates and memory change from run to run, so only the shape of the summary is
        // fixed.
        EXPECT_TRUE(hasShape(err.back(),
                             "kxrun: # points, # output nodes of 30 chunks, expanded in # s, "
                             "# M samples/s, PLY # s, peak memory # MiB"))
            << err.back();
    }
}

TEST(KxrunEndToEnd, PreviewHasTheAskedSizeAndShowsTheCloud)
{
    TestDir dir;
    const std::string png = dir.file("p.png");
    const Outcome run = kxrun(
        {"mandelbulb", "gridsize=" + std::to_string(kGrid), "--preview", png, "--size", "320x200"},
        dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("preview "), std::string::npos) << run.err;
    kxrun::Image image;
    std::string error;
    ASSERT_TRUE(kxrun::readPngFile(png, image, error)) << error;
    EXPECT_EQ(image.width, 320);
    EXPECT_EQ(image.height, 200);
    // Counts the pixels that are not exactly the background colour, three bytes to a pixel.
    std::size_t covered = 0;
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
        const std::uint8_t* p = &image.rgb[i];
        if (p[0] == kxrun::kBackground[0] && p[1] == kxrun::kBackground[1] &&
            p[2] == kxrun::kBackground[2])
            continue;
        ++covered;
        // Packs the three bytes into one number for the set: (255, 128, 0) becomes 0xFF8000.
        colours.insert(static_cast<std::uint32_t>(p[0]) << 16 |
                       static_cast<std::uint32_t>(p[1]) << 8 | p[2]);
    }
    // Of the 64000 pixels, more than 9600 and fewer than 57600 must be covered: the cloud is
    // neither a speck nor does it fill the frame.
    const double fraction = static_cast<double>(covered) / (320.0 * 200.0);
    EXPECT_GT(fraction, 0.15);
    EXPECT_LT(fraction, 0.9);
    EXPECT_GT(colours.size(), 200u) << "flat, unlit picture";
}

// A message may stop short of the full text, as the one for the vector does before its closing
// bracket.
struct BadRun {
    std::vector<std::string> args;
    std::string message;
};

TEST(KxrunEndToEnd, BadInputExitsTwoWithOneLineAndWritesNothing)
{
    const BadRun cases[] = {
        {{"mandelbrot"}, "kxrun: unknown node type 'mandelbrot' (known: mandelbulb)"},
        {{"points"}, "kxrun: not a procedural node type 'points' (known: mandelbulb)"},
        {{"mandelbulb", "gridsze=40"},
         "kxrun: 'gridsze=40': mandelbulb has no parameter 'gridsze' (valid: gridsize, max_iter, "
         "power, "
         "spheremult, orbitthresh, chunks, threads, julia, Cval, step_size)"},
        {{"mandelbulb", "gridsize=forty"}, "kxrun: 'gridsize=forty': expected an int"},
        {{"mandelbulb", "gridsize=40.5"}, "kxrun: 'gridsize=40.5': expected an int"},
        {{"mandelbulb", "gridsize=99999999999"},
         "kxrun: 'gridsize=99999999999': out of range; expected an int"},
        {{"mandelbulb", "gridsize=0"},
         "kxrun: 'gridsize=0': out of range; expected an int of at least 1"},
        {{"mandelbulb", "threads=0"},
         "kxrun: 'threads=0': out of range; expected an int of at least 1"},
        {{"mandelbulb", "power=inf"}, "kxrun: 'power=inf': expected a float"},
        {{"mandelbulb", "orbitthresh=1e99"},
         "kxrun: 'orbitthresh=1e99': out of range; expected a float"},
        {{"mandelbulb", "spheremult=-0.5"},
         "kxrun: 'spheremult=-0.5': out of range; expected a float of at least 0"},
        // What the user typed is echoed with its control characters escaped.
        {{"mandelbulb", "gridsize=\x1b[2J\x1b[31m\n2"},
         "kxrun: 'gridsize=\\x1b[2J\\x1b[31m\\n2': expected an int"},
        {{"mandel\rbulb\xc2\x9b"}, "kxrun: unknown node type 'mandel\\rbulb\\u009b'"},
        {{"mandelbulb", "julia=maybe"},
         "kxrun: 'julia=maybe': expected a bool (true/false, 1/0 or on/off)"},
        {{"mandelbulb", "Cval=1,2"}, "kxrun: 'Cval=1,2': expected a vector (three floats x,y,z"},
        {{"mandelbulb", "gridsize=40", "gridsize=50"},
         "kxrun: 'gridsize=50': parameter 'gridsize' is given twice"},
        {{"mandelbulb", "--radius-name", "x"}, "kxrun: --radius-name: expected a name of letters"},
        // The normals' names too, which a run that builds the surface writes.
        {{"mandelbulb", "--radius-name", "nx"}, "kxrun: --radius-name: expected a name of letters"},
        {{"mandelbulb", "--radius-name", "nz"}, "kxrun: --radius-name: expected a name of letters"},
        {{"mandelbulb", "--radius-name", "my radius"},
         "kxrun: --radius-name: expected a name of letters"},
        {{"mandelbulb", "--radius-name", ""}, "kxrun: --radius-name: expected a name of letters"},
        {{"mandelbulb", "-o", "x.pyl"},
         "kxrun: -o: expected a file name ending in " + kxrun::knownExtensions() + ", got 'x.pyl'"},
        {{"mandelbulb", "--jobs", "0"},
         "kxrun: --jobs: expected a whole number from 1 to 4096, got '0'"},
        {{"mandelbulb", "--size", "big"}, "kxrun: --size: expected WIDTHxHEIGHT"},
        {{"mandelbulb", "--fast"}, "kxrun: unknown option '--fast'"},
        {{"mandelbulb", "--plugin-path", "/no/such/plugins"},
         "kxrun: --plugin-path: expected an existing file or folder, got '/no/such/plugins'"},
        {{}, "kxrun: missing NODE_TYPE"},
    };
    for (const BadRun& c : cases) {
        // A new folder for each row, so that a file left by one case cannot be taken for the work
        // of another.
        TestDir dir;
        std::vector<std::string> args = c.args;
        // Every row also asks for two valid outputs, which makes "writes nothing" a real check.
        // They come last, so the empty row still has no node type and still fails for that reason.
        args.insert(args.end(), {"-o", dir.file("out.ply"), "--preview", dir.file("out.png")});
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        kxrun_test::expectRefused(kxrun(args, dir), c.message, dir);
    }
}

TEST(KxrunEndToEnd, UnwritableOutputExitsOneAndLeavesNoFile)
{
    TestDir dir;
    {
        // The stream is a temporary: it is closed, and the byte written, at the end of the
        // statement, before any run starts.
        std::ofstream(dir.file("plain-file")) << "x";
    }
    {
        std::ofstream(dir.file("keep.ply")) << "previous";
    }
    // The name ends in .ply, so it passes the check of the extension and is refused only as a
    // folder.
    fs::create_directory(dir.file("folder.ply"));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string grid = "gridsize=" + std::to_string(kGrid);
    // Four ways for a path to fail: its folder does not exist, its parent is a plain file, it is a
    // folder itself, or the second of two targets fails. In the last row keep.ply alone could have
    // been replaced, so its old content shows whether the run held back.
    const Case cases[] = {
        {{"-o", dir.file("missing/x.ply")},
         "kxrun: cannot write " + dir.file("missing/x.ply") + ": "},
        {{"-o", dir.file("plain-file/x.ply")},
         "kxrun: cannot write " + dir.file("plain-file/x.ply") + ": "},
        {{"-o", dir.file("folder.ply")},
         "kxrun: cannot write " + dir.file("folder.ply") + ": it is a folder"},
        // A good PLY path with a bad preview path: neither is written.
        {{"-o", dir.file("keep.ply"), "--preview", dir.file("missing/p.png")},
         "kxrun: cannot write " + dir.file("missing/p.png") + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args{"-q", "mandelbulb", grid};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = kxrun(args, dir);
        // Bad input exits with 2; a good command line that cannot be carried out exits with 1.
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
        // Just the three entries made above: no output and no temporary file beside them. The
        // folder is shared by all the cases, so something left by an earlier one would also show
        // here.
        EXPECT_EQ(dir.entries(),
                  (std::vector<std::string>{"folder.ply", "keep.ply", "plain-file"}));
        EXPECT_EQ(slurp(dir.file("keep.ply")), "previous");
    }
}

TEST(KxrunEndToEnd, AnInterruptedRunLeavesNeitherTargetNorTemporary)
{
    TestDir dir;
    // Large enough to be still expanding when the signal comes, with a
    // power that no faster kernel takes.
    const kxrun_test::Outcome run =
        kxrun_test::interruptProcess({KXRUN_EXE, "-q", "mandelbulb", "gridsize=600", "power=7.5",
                                      "--jobs", "1", "-o", dir.file("big.ply")},
                                     dir.path().string(), 700);
    // The process must end by the signal itself and not by an exit code of its own. This also
    // fails if the run finished before it was interrupted, when an empty folder would prove
    // nothing.
    EXPECT_EQ(run.signal, SIGINT) << "exit " << run.exit_code << ": " << run.err;
    EXPECT_TRUE(dir.entries().empty());
}

TEST(KxrunEndToEnd, NoPluginBesideTheProgramIsARunTimeFailure)
{
    TestDir dir;
    // kxrun and the host library alone in a folder: the library loads, no
    // plug-in does.
    fs::copy_file(KXRUN_EXE, dir.file("kxrun"));
    // Keeps the library's own file name, under which the copied program looks for it.
    fs::copy_file(KX_LIBRARY, dir.file(fs::path(KX_LIBRARY).filename().string()));
    // Starts the copy by its path; the kxrun() helper used elsewhere would not test this folder.
    const Outcome alone = runProcess({dir.file("kxrun"), "mandelbulb"}, dir.path().string());
    EXPECT_EQ(alone.exit_code, 1) << alone.err;
    // The message names the folder searched, which has to be that of the copied program.
    EXPECT_EQ(alone.err.rfind("kxrun: no plug-in found (looked in " + dir.path().string(), 0), 0u)
        << alone.err;

    // --plugin-path brings the plug-in in from elsewhere.
    const Outcome pointed = runProcess(
        {dir.file("kxrun"), "--plugin-path", BULBSCATTER_PLUGIN, "-q", "mandelbulb", "gridsize=16"},
        dir.path().string());
    EXPECT_EQ(pointed.exit_code, 0) << pointed.err;
}

TEST(KxrunEndToEnd, ListShowsEveryParameterWithTypeAndDefault)
{
    TestDir dir;
    const Outcome run = kxrun({"--list"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::map<std::string, std::pair<std::string, std::string>> params;
    bool in_mandelbulb = false;
    for (const std::string& line : lines(run.out)) {
        // A line without the two spaces is the heading of a node type. It decides whether the
        // indented lines after it count, so parameters of other types are passed over.
        if (line.rfind("  ", 0) != 0) {
            in_mandelbulb = line.rfind("mandelbulb (procedural", 0) == 0;
            continue;
        }
        if (!in_mandelbulb)
            continue;
        std::istringstream words(line);
        std::string name, type, def;
        // Three words to a line are enough; the description after the default is not read. "
        // gridsize int 200 ..." gives params["gridsize"] = {"int", "200"}.
        words >> name >> type >> def;
        params[name] = {type, def};
    }
    using P = std::pair<std::string, std::string>;
    // Counted before the lookups below, because operator[] adds an entry for a name that is
    // missing.
    EXPECT_EQ(params.size(), 10u) << run.out;
    EXPECT_EQ(params["gridsize"], P("int", "200"));
    EXPECT_EQ(params["orbitthresh"], P("float", "0.05"));
    EXPECT_EQ(params["julia"], P("bool", "false"));
    EXPECT_EQ(params["Cval"], P("vector", "-0.161224,1.04,0.183673"));
}

TEST(KxrunEndToEnd, HelpAndVersionNeedNothingElse)
{
    TestDir dir;
    const Outcome help = kxrun({"--help"}, dir);
    EXPECT_EQ(help.exit_code, 0);
    // Only the first line of the help is fixed, so the text under it can change freely.
    EXPECT_EQ(help.out.rfind("usage: kxrun [options] NODE_TYPE [name=value ...]\n", 0), 0u)
        << help.out;
    const Outcome version = kxrun({"--version"}, dir);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind(std::string("kxrun ") + KXRUN_VERSION, 0), 0u) << version.out;
}

// Readers written by others must take the file too.
TEST(KxrunEndToEnd, ThirdPartyReadersCountThePoints)
{
    TestDir dir;
    const std::string ply = dir.file("third.ply");
    const Outcome run =
        kxrun({"-q", "mandelbulb", "gridsize=" + std::to_string(kGrid), "-o", ply}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    kxrun_test::PlyCloud ours;
    std::string error;
    ASSERT_TRUE(kxrun_test::readPly(ply, ours, error)) << error;
    // The count by the test's own reader is the reference for the other two.
    const std::string expected = std::to_string(ours.vertex_count);
    int readers = 0;

    // A trial import finds out whether the reader is installed; a failure here means it is left
    // out, not that the test fails.
    if (runProcess({SYSTEM_PYTHON, "-c", "import open3d"}, dir.path().string()).exit_code == 0) {
        ++readers;
        // Prints the number of points, the first x, the last z and whether there are colours. repr
        // writes a double so that it reads back as the same value, which allows the exact
        // comparisons below.
        const std::string script = "import sys, numpy, open3d\n"
                                   "pc = open3d.io.read_point_cloud(sys.argv[1], format='ply')\n"
                                   "p = numpy.asarray(pc.points)\n"
                                   "print(len(p), repr(float(p[0][0])), repr(float(p[-1][2])),\n"
                                   "      int(pc.has_colors()))\n";
        const Outcome o3d = runProcess({SYSTEM_PYTHON, "-c", script, ply}, dir.path().string());
        ASSERT_EQ(o3d.exit_code, 0) << o3d.err;
        std::istringstream words(o3d.out);
        std::size_t count = 0;
        double first_x = 0.0, last_z = 0.0;
        int coloured = 0;
        words >> count >> first_x >> last_z >> coloured;
        EXPECT_EQ(coloured, 1) << o3d.out;
        EXPECT_EQ(count, ours.vertex_count) << o3d.out;
        // The first x and the last z are the two ends of the point data, so a wrong row size shows
        // even when the count is right. Widening a float to double changes nothing in its value.
        EXPECT_EQ(first_x, static_cast<double>(ours.values[0]));
        EXPECT_EQ(last_z, static_cast<double>(ours.values[7 * (ours.vertex_count - 1) + 2]));
    }
    if (fs::exists("/usr/bin/pcl_ply2pcd")) {
        ++readers;
        const std::string pcd = dir.file("third.pcd");
        const Outcome pcl =
            runProcess({"/usr/bin/pcl_ply2pcd", "-format", "0", ply, pcd}, dir.path().string());
        ASSERT_EQ(pcl.exit_code, 0) << pcl.err << pcl.out;
        const std::string text = slurp(pcd);
        EXPECT_NE(text.find("\nPOINTS " + expected + "\n"), std::string::npos)
            << text.substr(0, 400);
        // The radius is no standard part of a point; finding it shows that the extra property was
        // carried over.
        EXPECT_NE(text.find("radius"), std::string::npos) << text.substr(0, 400);
    }
    // A skip and not a pass when neither reader could run. One of them is enough for the test to
    // count.
    if (readers == 0)
        GTEST_SKIP() << "neither python3-open3d nor pcl-tools is installed";
}

}  // namespace

namespace {

// Each warning is one line, and the run still succeeds; -q silences them.
TEST(KxrunEndToEnd, WarningsAreOneLineEachAndChangeNothing)
{
    struct Case {
        std::vector<std::string> args;
        const char* warning;
    };
    // All three are runs that succeed. With max_iter=0 the cloud is empty, which earns a warning
    // and not an error. An argument that begins with '@' stands for a file in the folder of the
    // case, which does not exist yet at this point.
    const std::vector<Case> cases{
        {{"mandelbulb", "gridsize=16"}, "no output asked for"},
        {{"mandelbulb", "gridsize=16", "-o", "@w.ply", "--size", "64x64"},
         "--size has no effect without --preview"},
        {{"mandelbulb", "gridsize=16", "max_iter=0", "-o", "@w.ply"},
         "mandelbulb produced no points"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        TestDir dir;
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            // front() needs a string that is not empty, so no argument in the table may be "".
            if (a.front() == '@')
                a = dir.file(a.substr(1));  // a target in the test's own folder
        }
        const Outcome run = kxrun(args, dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        std::vector<std::string> warnings;
        // Progress lines and the summary share standard error with the warnings, so only lines
        // with the warning prefix are counted.
        for (const std::string& line : lines(run.err)) {
            if (line.rfind("kxrun: warning: ", 0) == 0)
                warnings.push_back(line);
        }
        ASSERT_EQ(warnings.size(), 1u) << run.err;
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        // The same command once more, target included, with -q at the end: the second run may
        // write over the file of the first.
        std::vector<std::string> quiet = args;
        quiet.push_back("-q");
        const Outcome silent = kxrun(quiet, dir);
        EXPECT_EQ(silent.exit_code, 0);
        EXPECT_EQ(silent.err, "");
    }
}

}  // namespace

namespace {

// A run repeated from its PLY or its preview gives the same file to the
// byte; a name=value given again replaces the recorded value.
TEST(KxrunEndToEnd, FromRepeatsTheRunRecordedInItsPlyOrPreview)
{
    TestDir dir;
    // gridsize, chunks and Cval differ from their defaults, so a value that was lost from the
    // record would change the repeated run.
    const std::vector<std::string> node{"mandelbulb",       "gridsize=36", "power=7.5",
                                        "spheremult=1.5",   "max_iter=12", "chunks=7",
                                        "Cval=-0.2,1.0,0.2"};
    std::vector<std::string> first{
        "-q", "-o", dir.file("a.ply"), "--preview", dir.file("a.png"), "--size", "96x64"};
    first.insert(first.end(), node.begin(), node.end());
    ASSERT_EQ(kxrun(first, dir).exit_code, 0);
    const std::string ply = slurp(dir.file("a.ply"));
    // Makes sure there are points to compare, not two bare headers.
    ASSERT_GT(ply.size(), 2000u);
    for (const char* source : {"a.ply", "a.png"}) {
        SCOPED_TRACE(source);
        // Neither node type nor parameters are given, so both have to come from the source. The
        // picture size is repeated on the command line.
        const Outcome again = kxrun({"-q", "--from", dir.file(source), "-o", dir.file("b.ply"),
                                     "--preview", dir.file("b.png"), "--size", "96x64"},
                                    dir);
        ASSERT_EQ(again.exit_code, 0) << again.err;
        EXPECT_TRUE(slurp(dir.file("b.ply")) == ply) << "PLY differs";
        EXPECT_TRUE(slurp(dir.file("b.png")) == slurp(dir.file("a.png"))) << "preview differs";
    }
    // An override changes that parameter and keeps the others.
    const Outcome changed =
        kxrun({"-q", "--from", dir.file("a.png"), "gridsize=20", "-o", dir.file("c.ply")}, dir);
    ASSERT_EQ(changed.exit_code, 0) << changed.err;
    PlyCloud a, c;
    std::string error;
    ASSERT_TRUE(readPly(dir.file("a.ply"), a, error)) << error;
    ASSERT_TRUE(readPly(dir.file("c.ply"), c, error)) << error;
    // The loop below pairs the comments by index, so both lists must be equally long.
    ASSERT_EQ(a.comments.size(), c.comments.size());
    for (std::size_t i = 0; i < a.comments.size(); ++i) {
        // The radius is skipped because it follows from gridsize: about 2 / 36 * 1.5 = 0.083 in
        // the first file and 2 / 20 * 1.5 = 0.15 in the second. Every other comment must match,
        // and as c.ply was made from the preview, this also compares the preview's record with
        // that of the PLY.
        if (a.comments[i].rfind("param gridsize ", 0) == 0) {
            EXPECT_EQ(c.comments[i], "param gridsize int 20");
        } else if (a.comments[i].rfind("radius ", 0) != 0) {
            EXPECT_EQ(c.comments[i], a.comments[i]);
        }
    }
}

TEST(KxrunEndToEnd, FromRefusesFilesKxrunDidNotWriteOrThatAreCutShort)
{
    TestDir dir;
    ASSERT_EQ(kxrun({"-q", "mandelbulb", "gridsize=24", "-o", dir.file("a.ply"), "--preview",
                     dir.file("a.png"), "--size", "32x32"},
                    dir)
                  .exit_code,
              0);
    const std::string ply = slurp(dir.file("a.ply"));
    const std::string png = slurp(dir.file("a.png"));
    // "end_header\n" is 11 characters long, so this is the offset of the first byte of point data.
    const std::size_t header = ply.find("end_header\n") + 11;
    std::string foreign = ply;
    // Both texts are 15 characters long, so the file differs in the generator's name alone and
    // keeps its size.
    foreign.replace(foreign.find("generator kxrun"), 15, "generator other");
    // A point takes 19 bytes, four floats of 4 and three colour bytes, so cut_points.ply ends 5
    // bytes into its fourth point, while longer.ply has one byte too many. The count in huge.ply
    // is 2^62: times the 4 bytes of its one float that is 2^64, which wraps to 0 in 64 bits and
    // would pass for an empty cloud.
    const std::vector<std::pair<std::string, std::string>> bad{
        {"cut_header.ply", ply.substr(0, header - 20)},
        {"cut_points.ply", ply.substr(0, header + 19 * 3 + 5)},
        {"longer.ply", ply + "x"},
        {"foreign.ply", foreign},
        {"plain.png", ""},
        {"cut.png", png.substr(0, png.size() / 2)},
        {"text.ply", "hello\n"},
        // Numbers that are none, or so large that a size computed from
        // them would wrap around.
        {"letters.ply", "ply\nformat binary_little_endian 1.0\ncomment generator kxrun 1\n"
                        "element vertex abc\nproperty float x\nend_header\n"},
        {"huge.ply", "ply\nformat binary_little_endian 1.0\ncomment generator kxrun 1\n"
                     "element vertex 4611686018427387904\nproperty float x\nend_header\n"},
        {"signed.ply", "ply\nformat binary_little_endian 1.0\ncomment generator kxrun 1\n"
                       "element vertex -1\nproperty float x\nend_header\n"},
        // A header line with no end: read no further than a header can be.
        {"zeros.ply", std::string(3u << 20, '\0')},
    };
    for (const auto& [name, bytes] : bad) {
        SCOPED_TRACE(name);
        std::ofstream(dir.file(name), std::ios::binary) << bytes;
        const Outcome run = kxrun({"--from", dir.file(name), "-o", dir.file("out.ply")}, dir);
        // A file that cannot be used as a source counts as bad input, hence 2 and not 1.
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("kxrun: --from", 0), 0u) << run.err;
        EXPECT_FALSE(fs::exists(dir.file("out.ply")));
    }
    // What a refusal quotes of the file stays on its one line, every byte shown.
    std::string nul = ply;
    // Replaces the 14 characters of "param gridsize" by 17 bytes. The length has to be given,
    // because the string would otherwise end at the zero byte inside it.
    nul.replace(nul.find("param gridsize"), 14, std::string("param grid\0\x1b[2Jze", 17));
    std::ofstream(dir.file("nul.ply"), std::ios::binary) << nul;
    const Outcome shown = kxrun({"--from", dir.file("nul.ply"), "-o", dir.file("out.ply")}, dir);
    EXPECT_EQ(shown.exit_code, 2);
    // The zero byte and the escape character are shown as \x00 and \x1b, and the rest of the
    // recorded line, type and value, is quoted after them.
    EXPECT_NE(shown.err.find("'param grid\\x00\\x1b[2Jze int 24'"), std::string::npos) << shown.err;
    EXPECT_EQ(lines(shown.err).size(), 1u) << shown.err;
    // A device is refused at once, not read for gigabytes.
    fs::create_symlink("/dev/zero", dir.file("zero.ply"));
    // The time is taken because /dev/zero never ends: a program that read it would not fail, only
    // run on.
    const auto t0 = std::chrono::steady_clock::now();
    const Outcome device = kxrun({"--from", dir.file("zero.ply"), "-o", dir.file("out.ply")}, dir);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
    EXPECT_EQ(device.exit_code, 2);
    // Compared whole, with its newline, so nothing else may be on standard error.
    EXPECT_EQ(device.err, "kxrun: --from " + dir.file("zero.ply") + ": not a regular file\n");
    // Nor is a FIFO opened, which would wait for a writer for ever.
    ASSERT_EQ(mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
    const Outcome fifo = kxrun({"--from", dir.file("fifo.png"), "-o", dir.file("out.ply")}, dir);
    EXPECT_EQ(fifo.exit_code, 2);
    EXPECT_EQ(fifo.err, "kxrun: --from " + dir.file("fifo.png") + ": not a regular file\n");
}

TEST(KxrunEndToEnd, ListShowsRunnableTypesAndDescribesEveryParameter)
{
    TestDir dir;
    const Outcome all = kxrun({"--list"}, dir);
    ASSERT_EQ(all.exit_code, 0) << all.err;
    // `points` is a known type, but naming it to run is refused as not procedural, so the list
    // must not offer it.
    EXPECT_EQ(all.out.find("points ("), std::string::npos) << all.out;
    EXPECT_EQ(all.out.rfind("mandelbulb (procedural", 0), 0u) << all.out;
    const Outcome one = kxrun({"--list", "mandelbulb"}, dir);
    ASSERT_EQ(one.exit_code, 0) << one.err;
    const std::vector<std::string> rows = lines(one.out);
    // One heading and ten parameters, so the loop starts at row 1.
    ASSERT_EQ(rows.size(), 11u) << one.out;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // name, type, default, then a description with its range in brackets
        EXPECT_GT(rows[i].size(), 60u) << rows[i];
        // A row that ends in a bracket has its range at the end, which a row with only name, type
        // and default would lack.
        EXPECT_EQ(rows[i].back(), ')') << rows[i];
    }
}

}  // namespace
