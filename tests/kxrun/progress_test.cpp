#include "cli/progress.hpp"
#include "text_lines.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kxrun {
namespace {

// Everything written to a temporary stream, read back as text.
struct Capture {
    std::FILE* f = std::tmpfile();
    ~Capture() { std::fclose(f); }
    std::string text()
    {
        std::fflush(f);
        std::rewind(f);
        std::string s;
        char buf[4096];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        return s;
    }
};

using kxrun_test::lines;

TEST(Progress, WritesOnePlainLinePerTenthWhenNotATerminal)
{
    for (int total : {1, 3, 7, 10, 30, 101}) {
        SCOPED_TRACE("total " + std::to_string(total));
        Capture cap;
        ProgressReporter p(cap.f, false, "run");
        for (int done = 1; done <= total; ++done)
            p.update(done, total);
        p.finish();
        const std::vector<std::string> got = lines(cap.text());
        // Every chunk done crosses at least one tenth when there are fewer than ten.
        ASSERT_EQ(got.size(), static_cast<std::size_t>(std::min(total, 10)));
        int last_percent = 0;
        for (const std::string& line : got) {
            EXPECT_EQ(line.find('\r'), std::string::npos);
            int done = 0, tot = 0, percent = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "run: %d/%d chunks, %d%%", &done, &tot, &percent),
                      3)
                << line;
            EXPECT_EQ(tot, total);
            EXPECT_GT(percent, last_percent);
            last_percent = percent;
        }
        EXPECT_EQ(got.back(),
                  "run: " + std::to_string(total) + "/" + std::to_string(total) + " chunks, 100%");
    }
}

// The texts drawn between carriage returns, without the clearing escape.
std::vector<std::string> drawings(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = text.find('\r', at)) != std::string::npos) {
        std::size_t end = text.find('\r', at + 1);
        std::string piece = text.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        const std::size_t esc = piece.find("\x1b[K");
        if (esc != std::string::npos)
            piece.erase(esc, 3);
        out.push_back(piece);
        at = at + 1;
    }
    return out;
}

TEST(Progress, RedrawsInPlaceWithinTheTerminalsWidthAndClearsAtTheEnd)
{
    for (int columns : {30, 45, 60, 80, 200}) {
        SCOPED_TRACE("columns " + std::to_string(columns));
        Capture cap;
        double now = 0.0;
        ProgressReporter p(cap.f, true, "kxrun: expanding mandelbulb", columns,
                           [&now] { return now; });
        for (int done = 1; done <= 30; ++done) {
            now += 1.0;
            p.update(done, 30);
        }
        p.finish();
        const std::string text = cap.text();
        EXPECT_EQ(text.find('\n'), std::string::npos) << "the bar scrolled";
        ASSERT_GE(text.size(), 4u);
        EXPECT_EQ(text.substr(text.size() - 4), "\r\x1b[K") << "not cleared at the end";
        const std::vector<std::string> drawn = drawings(text);
        ASSERT_EQ(drawn.size(), 31u);  // 30 updates a second apart, then the clearing
        for (const std::string& d : drawn)
            EXPECT_LT(d.size(), static_cast<std::size_t>(columns)) << d;
        EXPECT_NE(drawn[29].find("30/30 chunks 100% 0:30"), std::string::npos) << drawn[29];
        // A third done after ten seconds: twenty more to go (on any
        // terminal wide enough to say so).
        if (columns >= 45) {
            EXPECT_NE(drawn[9].find("10/30 chunks  33% 0:10, ~0:20 left"), std::string::npos)
                << drawn[9];
        }
        if (columns >= 80) {
            EXPECT_EQ(drawn[9].rfind("kxrun: expanding mandelbulb [", 0), 0u) << drawn[9];
        }
    }
}

TEST(Progress, SharesOfChunksAdvanceTheBarBetweenChunksAndRedrawsAreThrottled)
{
    Capture cap;
    double now = 0.0;
    ProgressReporter p(cap.f, true, "run", 100, [&now] { return now; });
    // Half the workers of all 30 chunks done, no chunk yet: half way.
    for (int i = 0; i < 120; ++i) {
        now += 0.01;  // ten shares per redraw
        p.shareDone(1.0 / 8, 30);
    }
    const std::vector<std::string> drawn = drawings(cap.text());
    EXPECT_LE(drawn.size(), 14u);
    EXPECT_GE(drawn.size(), 10u);
    now += 1.0;
    p.shareDone(1.0 / 8, 30);  // the 121st of 240
    EXPECT_NE(drawings(cap.text()).back().find("0/30 chunks  50%"), std::string::npos)
        << drawings(cap.text()).back();
    // More shares than expected never show the run as done before its chunks are.
    for (int i = 0; i < 500; ++i) {
        now += 1.0;
        p.shareDone(1.0 / 8, 30);
    }
    EXPECT_NE(drawings(cap.text()).back().find(" 99%"), std::string::npos);
    // A chunk count lower than what was shown does not move the bar back.
    now += 1.0;
    p.update(3, 30);
    EXPECT_NE(drawings(cap.text()).back().find("3/30 chunks  99%"), std::string::npos);
}

TEST(Progress, ALinePrintedDuringTheBarStandsOnItsOwnAndTheBarComesBack)
{
    Capture cap;
    double now = 0.0;
    ProgressReporter p(cap.f, true, "run", 80, [&now] { return now; });
    p.update(1, 4);
    p.printLine(cap.f, "plug-in says hello");
    p.finish();
    const std::string text = cap.text();
    const std::size_t at = text.find("\r\x1b[Kplug-in says hello\n\r");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("1/4 chunks  25%", at), std::string::npos) << text;
    // Without a bar (not a terminal) the line is written as it is.
    Capture plain;
    ProgressReporter q(plain.f, false, "run");
    q.printLine(plain.f, "text");
    EXPECT_EQ(plain.text(), "text\n");
}

TEST(Progress, SummaryGivesARateOnlyForANodeTypeThatMeasuresItsWork)
{
    RunSummary s;
    s.points = 1234;
    s.output_nodes = 28;
    s.chunks = 30;
    s.expand_seconds = 2.0;
    s.peak_memory_bytes = 3u * 1024u * 1024u;
    const std::string without = summaryLine(s);
    EXPECT_EQ(without, "kxrun: 1234 points, 28 output nodes of 30 chunks, expanded in 2.000 s, "
                       "peak memory 3.0 MiB");
    s.work = 8e6;
    s.work_unit = "samples";
    s.outputs = {{"PLY", 0.25}};
    EXPECT_EQ(summaryLine(s),
              "kxrun: 1234 points, 28 output nodes of 30 chunks, expanded in 2.000 s, "
              "4.00 M samples/s, PLY 0.250 s, peak memory 3.0 MiB");
}

}  // namespace
}  // namespace kxrun
