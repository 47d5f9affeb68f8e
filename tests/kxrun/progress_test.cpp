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

TEST(Progress, RedrawsOneLineOnATerminalAndEndsIt)
{
    Capture cap;
    ProgressReporter p(cap.f, true, "run");
    for (int done = 1; done <= 30; ++done)
        p.update(done, 30);
    p.finish();
    const std::string text = cap.text();
    EXPECT_EQ(lines(text).size(), 1u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.front(), '\r');
    const std::string last = text.substr(text.rfind('\r') + 1);
    EXPECT_EQ(last, "run [##############################] 30/30 chunks 100%\n");
}

TEST(Progress, AnInterruptedTerminalLineIsEndedByFinish)
{
    Capture cap;
    ProgressReporter p(cap.f, true, "run");
    p.update(1, 4);
    p.finish();
    const std::string text = cap.text();
    EXPECT_NE(text.find("1/4 chunks  25%"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST(Progress, SummaryGivesSamplesPerSecondOnlyForAGrid)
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
    s.samples = 8e6;
    s.outputs = {{"PLY", 0.25}};
    EXPECT_EQ(summaryLine(s),
              "kxrun: 1234 points, 28 output nodes of 30 chunks, expanded in 2.000 s, "
              "4.00 M samples/s, PLY 0.250 s, peak memory 3.0 MiB");
}

}  // namespace
}  // namespace kxrun
