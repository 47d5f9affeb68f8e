// kxrun's aimed preview, its turntable frames and the viewer page, end to
// end with the real plug-in.
#include "files.hpp"
#include "io/png_io.hpp"
#include "kxrun_exe.hpp"
#include "page_reader.hpp"
#include "ply_reader.hpp"
#include "test_dir.hpp"
#include "text_lines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using kxrun_test::kxrun;
using kxrun_test::Outcome;
using kxrun_test::slurp;
using kxrun_test::TestDir;

// The node name and settings that the tests here share. The byte comparisons between runs rely on
// both runs starting from the same list.
const std::vector<std::string> kNode{"mandelbulb", "gridsize=36", "power=7.5", "chunks=7"};

// Takes args by value, so kNode and the other shared lists stay as they are and calls can be
// nested. The order is kept: everything in args comes before everything in more.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The recorded "view ..." line of a preview.
std::string viewLine(const std::string& png)
{
    kxrun::PngText text;
    std::string error;
    // Not an ASSERT, because GoogleTest's fatal assertions return without a value and so only
    // compile in void functions. After a failure the search below goes on with whatever text was
    // read.
    EXPECT_TRUE(kxrun::readPngText(png, text, error)) << error;
    // Looks through the text of every keyword, so the tests do not depend on which one holds the
    // line.
    for (const auto& [keyword, value] : text) {
        for (const std::string& line : kxrun_test::lines(value)) {
            // rfind with position 0 can only match at the start, so this is a prefix test that
            // does not search the rest of the line.
            if (line.rfind("view ", 0) == 0)
                return line;
        }
    }
    return "";
}

TEST(KxrunView, TheDefaultViewIsUnchangedAndAnAimedViewIsRecordedAndRepeated)
{
    TestDir dir;
    // Ends in --preview on purpose: the first item added by with() becomes its file name, so that
    // has to come before any further option.
    const std::vector<std::string> small{"-q", "--size", "80x60", "--preview"};
    ASSERT_EQ(kxrun(with(kNode, with(small, {dir.file("plain.png")})), dir).exit_code, 0);
    ASSERT_EQ(
        kxrun(with(kNode, with(small, {dir.file("same.png"), "--view", "40,28,1"})), dir).exit_code,
        0);
    // Files are compared inside EXPECT_TRUE, since EXPECT_EQ would print both binary contents on a
    // failure.
    EXPECT_TRUE(slurp(dir.file("plain.png")) == slurp(dir.file("same.png")));
    // The view is recorded even when --view was not given, and without a fourth number while the
    // field of view is the default.
    EXPECT_EQ(viewLine(dir.file("plain.png")), "view 40,28,1");

    const Outcome aimed =
        kxrun(with(kNode, with(small, {dir.file("aimed.png"), "--view", "120,-10,1.5"})), dir);
    ASSERT_EQ(aimed.exit_code, 0) << aimed.err;
    EXPECT_EQ(viewLine(dir.file("aimed.png")), "view 120,-10,1.5");
    // Shows that --view changes the picture and not just the recorded line.
    EXPECT_FALSE(slurp(dir.file("aimed.png")) == slurp(dir.file("plain.png")));
    // The picture says how it was made: the same view again, to the byte.
    const Outcome again = kxrun({"-q", "--from", dir.file("aimed.png"), "--size", "80x60",
                                 "--preview", dir.file("again.png")},
                                dir);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    // The second run was given neither the node nor the view, only the size again, so equal bytes
    // mean that both were taken from the first picture.
    EXPECT_TRUE(slurp(dir.file("again.png")) == slurp(dir.file("aimed.png")));

    // A field of view of 0 is the orthographic camera; another is
    // recorded and repeated as well.
    ASSERT_EQ(kxrun(with(kNode, with(small, {dir.file("flat.png"), "--view", "40,28,1,0"})), dir)
                  .exit_code,
              0);
    // Equal to the picture made without --view, so the orthographic camera is also the default
    // one.
    EXPECT_TRUE(slurp(dir.file("flat.png")) == slurp(dir.file("plain.png")));
    ASSERT_EQ(kxrun(with(kNode, with(small, {dir.file("wide.png"), "--view", "40,28,1,60"})), dir)
                  .exit_code,
              0);
    // A field of view other than the default is recorded as a fourth number, without which the
    // repeat below could not match.
    EXPECT_EQ(viewLine(dir.file("wide.png")), "view 40,28,1,60");
    EXPECT_FALSE(slurp(dir.file("wide.png")) == slurp(dir.file("plain.png")));
    ASSERT_EQ(kxrun({"-q", "--from", dir.file("wide.png"), "--size", "80x60", "--preview",
                     dir.file("wide2.png")},
                    dir)
                  .exit_code,
              0);
    EXPECT_TRUE(slurp(dir.file("wide2.png")) == slurp(dir.file("wide.png")));
}

TEST(KxrunView, TurntableFramesAreNumberedTurnAndAreTheSameForAnyJobs)
{
    // The outer index is the run, one for each --jobs value; the inner one is the frame.
    std::vector<std::vector<std::string>> frames;
    for (const char* jobs : {"1", "5"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        // A fresh directory for each run, so the listing below shows only what this run wrote.
        TestDir dir;
        const Outcome run =
            kxrun(with(kNode, {"-q", "--jobs", jobs, "--size", "64x48", "--turntable", "3",
                               "--preview", dir.file("turn.####.png")}),
                  dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::vector<std::string> names{"turn.0001.png", "turn.0002.png", "turn.0003.png"};
        // The whole listing is compared, so an extra file fails as well as a missing one. The four
        // '#' become a number padded to four digits, counted from 1.
        ASSERT_EQ(dir.entries(), names);
        frames.emplace_back();
        for (const std::string& name : names)
            frames.back().push_back(slurp(dir.file(name)));
        // A third of a turn a frame, from the default azimuth.
        EXPECT_EQ(viewLine(dir.file(names[0])), "view 40,28,1");
        // Three frames make steps of 360 / 3 = 120 degrees: 40, 160, 280. The first frame is at
        // the starting azimuth itself, and the full turn back to 40 is not drawn again.
        EXPECT_EQ(viewLine(dir.file(names[1])), "view 160,28,1");
        EXPECT_EQ(viewLine(dir.file(names[2])), "view 280,28,1");
    }
    // The assertions in the loop return from the test, so here both runs are present with three
    // frames each.
    EXPECT_TRUE(frames[0] == frames[1]);
    // Neighbouring frames must differ; otherwise the comparison above would also pass if the
    // camera never moved.
    EXPECT_FALSE(frames[0][0] == frames[0][1]);
    EXPECT_FALSE(frames[0][1] == frames[0][2]);
}

TEST(KxrunView, BadViewsAndTurntablesExitTwoWithOneLineAndWriteNothing)
{
    struct Case {
        std::vector<std::string> args;
        // The start of the expected line, not all of it: the upper limit on frames, for one, is
        // left off the end.
        const char* message;
    };
    // The view cases sit on or beyond each field's range: elevation 90.5, zoom 0 and -2, field of
    // view -10 and 151. Empty fields are refused too, also after a trailing comma, and so are nan
    // and inf. --html-points takes no exponent form, so "1e6" is refused although it is a whole
    // number.
    const std::vector<Case> cases{
        {{"--view", "40"}, "kxrun: --view: expected AZIMUTH,ELEVATION[,ZOOM[,FOV]]"},
        {{"--view", "40,28,1,2,3"}, "kxrun: --view: expected AZIMUTH,ELEVATION[,ZOOM[,FOV]]"},
        {{"--view", "40,28,1,-10"}, "kxrun: --view: expected AZIMUTH,ELEVATION[,ZOOM[,FOV]]"},
        {{"--view", "40,28,1,151"}, "kxrun: --view: expected AZIMUTH,ELEVATION[,ZOOM[,FOV]]"},
        {{"--view", "40,28,1,nan"}, "kxrun: --view: expected AZIMUTH,ELEVATION[,ZOOM[,FOV]]"},
        {{"--view", "40,28,1,"}, "kxrun: --view: expected AZIMUTH,ELEVATION[,ZOOM[,FOV]]"},
        {{"--view", "40,,1"}, "kxrun: --view: expected AZIMUTH,ELEVATION[,ZOOM[,FOV]]"},
        {{"--view", "north,28"}, "kxrun: --view: expected AZIMUTH,ELEVATION[,ZOOM[,FOV]]"},
        {{"--view", "40,90.5"}, "kxrun: --view: expected AZIMUTH,ELEVATION[,ZOOM[,FOV]]"},
        {{"--view", "40,28,0"}, "kxrun: --view: expected AZIMUTH,ELEVATION[,ZOOM[,FOV]]"},
        {{"--view", "40,28,-2"}, "kxrun: --view: expected AZIMUTH,ELEVATION[,ZOOM[,FOV]]"},
        {{"--view", "inf,28"}, "kxrun: --view: expected AZIMUTH,ELEVATION[,ZOOM[,FOV]]"},
        {{"--turntable", "0"}, "kxrun: --turntable: expected a number of frames from 1 to"},
        {{"--turntable", "-3"}, "kxrun: --turntable: expected a number of frames from 1 to"},
        {{"--turntable", "2.5"}, "kxrun: --turntable: expected a number of frames from 1 to"},
        {{"--turntable", "100000"}, "kxrun: --turntable: expected a number of frames from 1 to"},
        // out.png has no run of '#' to number the frames with.
        {{"--turntable", "4"}, "kxrun: --turntable: the preview's name needs a run of '#'"},
        {{"--html", "page.htm"}, "kxrun: --html: expected a file name ending in .html"},
        {{"--html-points", "0"}, "kxrun: --html-points: expected the most points the viewer page"},
        {{"--html-points", "1e6"},
         "kxrun: --html-points: expected the most points the viewer page"},
        {{"--html-points", "-5"}, "kxrun: --html-points: expected the most points the viewer page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        TestDir dir;
        // A cloud and a preview are both asked for, so a run that began its work before checking
        // the options would leave files in the directory.
        const Outcome run = kxrun(with(with(kNode, c.args), {"-o", dir.file("out.ply"), "--preview",
                                                             dir.file("out.png")}),
                                  dir);
        EXPECT_EQ(run.exit_code, 2);
        const std::vector<std::string> err = kxrun_test::lines(run.err);
        // Fatal, because err[0] is read next and does not exist when nothing was printed.
        ASSERT_EQ(err.size(), 1u) << run.err;
        // rfind gives 0 only if the line begins with the message, and npos otherwise.
        EXPECT_EQ(err[0].rfind(c.message, 0), 0u) << err[0];
        EXPECT_TRUE(dir.entries().empty());
    }
}

TEST(KxrunView, ViewAndTurntableWithoutAPreviewWarn)
{
    for (const char* option : {"--view", "--turntable"}) {
        SCOPED_TRACE(option);
        TestDir dir;
        // Each option gets a value it accepts, so the only thing to complain about is the missing
        // preview.
        const std::string value = std::string(option) == "--view" ? "10,20" : "3";
        const Outcome run = kxrun(with(kNode, {option, value, "-o", dir.file("w.ply")}), dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        std::vector<std::string> warnings;
        for (const std::string& line : kxrun_test::lines(run.err)) {
            if (line.rfind("kxrun: warning: ", 0) == 0)
                warnings.push_back(line);
        }
        // Comparing the whole list demands exactly one warning, not just that the right one is
        // among them.
        EXPECT_EQ(warnings, std::vector<std::string>{"kxrun: warning: " + std::string(option) +
                                                     " has no effect without --preview"});
    }
}

// The page kxrun writes holds the PLY's points within the stated
// quantisation, the PLY's colours exactly, and every recorded parameter.
TEST(KxrunView, TheViewerPageHoldsThePointsColoursAndParametersOfTheRun)
{
    TestDir dir;
    // The page is written twice in one run, once through --html and once through -o, where the
    // ending .html selects it.
    const Outcome run = kxrun(with(kNode, {"-q", "Cval=-0.2,1.0,0.2", "-o", dir.file("a.ply"),
                                           "--html", dir.file("a.html"), "-o", dir.file("b.html")}),
                              dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string page = slurp(dir.file("a.html"));
    // One page can stand for both from here on, so only a.html is decoded below.
    EXPECT_TRUE(page == slurp(dir.file("b.html"))) << "--html and -o differ";
    kxrun_test::PlyCloud ply;
    std::string error;
    ASSERT_TRUE(kxrun_test::readPly(dir.file("a.ply"), ply, error)) << error;
    ASSERT_GT(ply.vertex_count, 100u);

    const std::string json = viewer_test::sceneJson(page);
    ASSERT_EQ(viewer_test::field(json, "count"), std::to_string(ply.vertex_count));
    const std::vector<double> lo = viewer_test::numbers(viewer_test::field(json, "min"));
    const std::vector<double> hi = viewer_test::numbers(viewer_test::field(json, "max"));
    ASSERT_EQ(lo.size(), 3u);
    ASSERT_EQ(hi.size(), 3u);
    const std::vector<std::uint8_t> q =
        viewer_test::decodeBase64(viewer_test::field(json, "positions"));
    const std::vector<std::uint8_t> rgb =
        viewer_test::decodeBase64(viewer_test::field(json, "colours"));
    // Each point takes three 16-bit coordinates, 6 bytes, and three colour bytes. These sizes must
    // hold before the loop indexes the arrays.
    ASSERT_EQ(q.size(), ply.vertex_count * 6);
    ASSERT_EQ(rgb.size(), ply.vertex_count * 3);
    const std::size_t stride = ply.properties.size();
    // Fixes the column order that the loop relies on: the position in columns 0 to 2, the radius
    // in 3 and the colour in 4 to 6.
    ASSERT_EQ(ply.properties,
              (std::vector<std::string>{"x", "y", "z", "radius", "red", "green", "blue"}));
    // Mismatches are counted and reported once, rather than with a message for each point.
    std::size_t wrong_positions = 0, wrong_colours = 0;
    for (std::size_t i = 0; i < ply.vertex_count; ++i) {
        const float* v = &ply.values[i * stride];
        for (std::size_t axis = 0; axis < 3; ++axis) {
            // Two bytes a coordinate, three coordinates a point: point 2, axis 1 starts at (2 * 3
            // + 1) * 2 = 14.
            const std::size_t at = (i * 3 + axis) * 2;
            // Low byte first: the bytes 0x34 0x12 make 0x1234, or 4660.
            const double steps = q[at] | (q[at + 1] << 8);
            // Step 0 is the low corner of the box and step 65535 the high one. From -1 to 1, step
            // 65535 gives -1 + 1 * 2 = 1.
            const double decoded = lo[axis] + steps / 65535.0 * (hi[axis] - lo[axis]);
            // The error allowed is one whole step of that axis. On an axis where all points agree
            // the step is 0 and the value has to match exactly.
            wrong_positions += std::fabs(decoded - v[axis]) > (hi[axis] - lo[axis]) / 65535.0;
            // The PLY values were read as floats, so the colour is cast back to a byte; 4 skips
            // the position and the radius.
            wrong_colours += rgb[i * 3 + axis] != static_cast<std::uint8_t>(v[4 + axis]);
        }
    }
    EXPECT_EQ(wrong_positions, 0u);
    EXPECT_EQ(wrong_colours, 0u);
    for (const std::string& comment : ply.comments) {
        if (comment.rfind("param ", 0) != 0)
            continue;
        // param NAME TYPE VALUE: a row NAME | VALUE in the page's panel.
        const std::size_t name_end = comment.find(' ', 6);
        const std::string name = comment.substr(6, name_end - 6);
        // For "param power float 7.5" the name starts at 6 and ends at the space at 11; the next
        // space, at 17, ends the type, and the value is all that follows. Taking the rest of the
        // line keeps a value whole even if it has spaces in it.
        const std::string value = comment.substr(comment.find(' ', name_end + 1) + 1);
        EXPECT_EQ(
            viewer_test::occurrences(page, "<tr><th>" + name + "</th><td>" + value + "</td></tr>"),
            1u)
            << comment;
    }
    EXPECT_EQ(viewer_test::occurrences(page, "<title>mandelbulb</title>"), 1u);
}

// A page over its point budget holds that many points, evenly spread: point
// i of the PLY's order is kept when the running sum of the budget passes a
// multiple of the total, with its own position and colour. The page says
// how many it shows of how many, and so does the summary. Asked for with
// --html-points there is no warning; past the default budget there is one,
// naming --html-points and --shell, and none with -q.
TEST(KxrunView, APageOverItsBudgetHoldsAnEvenlySpreadSubsetAndSaysSo)
{
    TestDir dir;
    const Outcome run = kxrun(with(kNode, {"-o", dir.file("a.ply"), "--html", dir.file("a.html"),
                                           "--html-points", "1000"}),
                              dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    kxrun_test::PlyCloud ply;
    std::string error;
    ASSERT_TRUE(kxrun_test::readPly(dir.file("a.ply"), ply, error)) << error;
    const std::size_t total = ply.vertex_count;
    // Ensures that the page really has to drop points, more than half of them.
    ASSERT_GT(total, 2000u);
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    // The summary goes to stderr and is there because this run has no -q.
    EXPECT_NE(run.err.find("page (1000 of " + std::to_string(total) + " points)"),
              std::string::npos)
        << run.err;

    const std::string page = slurp(dir.file("a.html"));
    const std::string json = viewer_test::sceneJson(page);
    // "count" is what the page holds and "total" what the run made; the two differ only when
    // points were dropped.
    ASSERT_EQ(viewer_test::field(json, "count"), "1000");
    EXPECT_EQ(viewer_test::field(json, "total"), std::to_string(total));
    const std::vector<double> lo = viewer_test::numbers(viewer_test::field(json, "min"));
    const std::vector<double> hi = viewer_test::numbers(viewer_test::field(json, "max"));
    const std::vector<std::uint8_t> q =
        viewer_test::decodeBase64(viewer_test::field(json, "positions"));
    const std::vector<std::uint8_t> rgb =
        viewer_test::decodeBase64(viewer_test::field(json, "colours"));
    ASSERT_EQ(q.size(), 6000u);
    ASSERT_EQ(rgb.size(), 3000u);
    const std::size_t stride = ply.properties.size();
    // Repeats the selection. With a total of 2500 the sum goes 1000, 2000, 3000: point 2 is kept
    // and 500 left over; then 1500, 2500: point 4 is kept and 0 left, so 2 of every 5. Over the
    // whole cloud 1000 is added total times, which makes exactly 1000 points.
    std::size_t sum = 0, kept = 0, wrong = 0;
    for (std::size_t i = 0; i < total; ++i) {
        sum += 1000;
        if (sum < total)
            continue;
        // Subtracts instead of resetting to 0: the remainder carries over, which keeps the spacing
        // even and the count exact.
        sum -= total;
        const float* v = &ply.values[i * stride];
        for (std::size_t axis = 0; axis < 3; ++axis) {
            // The page is indexed by kept and the PLY by i; the two drift apart with each point
            // skipped.
            const std::size_t at = (kept * 3 + axis) * 2;
            const double decoded =
                lo[axis] + (q[at] | (q[at + 1] << 8)) / 65535.0 * (hi[axis] - lo[axis]);
            wrong += std::fabs(decoded - v[axis]) > (hi[axis] - lo[axis]) / 65535.0;
            wrong += rgb[kept * 3 + axis] != static_cast<std::uint8_t>(v[4 + axis]);
        }
        ++kept;
    }
    EXPECT_EQ(kept, 1000u);
    EXPECT_EQ(wrong, 0u);

    // Past the default budget of 2,000,000, unasked.
    const std::vector<std::string> big{"mandelbulb", "power=3", "gridsize=300", "--html",
                                       dir.file("big.html")};
    const Outcome warned = kxrun(big, dir);
    ASSERT_EQ(warned.exit_code, 0) << warned.err;
    std::vector<std::string> warnings;
    for (const std::string& line : kxrun_test::lines(warned.err)) {
        if (line.rfind("kxrun: warning: ", 0) == 0)
            warnings.push_back(line);
    }
    // Fatal, because warnings[0] is read below.
    ASSERT_EQ(warnings.size(), 1u) << warned.err;
    EXPECT_NE(warnings[0].find("2000000 of the"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("--html-points"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("--shell"), std::string::npos) << warnings[0];
    EXPECT_EQ(viewer_test::field(viewer_test::sceneJson(slurp(dir.file("big.html"))), "count"),
              "2000000");
    // The same run again with -q put in front.
    const Outcome quiet = kxrun(with({"-q"}, big), dir);
    ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
    // All of stderr must be empty, so -q silences the summary along with the warning.
    EXPECT_EQ(quiet.err, "");
}

TEST(KxrunView, HtmlPointsWithoutAPageWarns)
{
    TestDir dir;
    const Outcome run = kxrun(with(kNode, {"--html-points", "10", "-o", dir.file("w.ply")}), dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("kxrun: warning: --html-points has no effect without --html"),
              std::string::npos)
        << run.err;
}

}  // namespace
