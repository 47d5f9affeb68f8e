// kxrun on a terminal: run under a pseudo-terminal 60 columns wide, with
// standard output and standard error both on it, as in a shell.
#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kxrun_test::TestDir;

constexpr int kColumns = 60;

struct TerminalRun {
    int exit_code = -1;
    std::string text;  // what the terminal received, line ends as "\n"
};

TerminalRun onTerminal(const std::vector<std::string>& args, const TestDir& dir)
{
    std::vector<std::string> argv{KXRUN_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = kColumns;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0)
            _exit(127);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    TerminalRun run;
    if (pid < 0)
        return run;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // EIO once the child's side is closed
        run.text.append(buf, static_cast<std::size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The terminal turns every line end into "\r\n".
    for (std::size_t at = 0; (at = run.text.find("\r\n", at)) != std::string::npos;)
        run.text.replace(at, 2, "\n");
    return run;
}

std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == sep)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// Whether `line` holds a drawing of the progress bar.
bool hasBar(const std::string& line)
{
    return line.find("/30 chunks") != std::string::npos;
}

TEST(KxrunTerminal, TheBarIsRedrawnInPlaceWithinTheWidthAndThePluginTextStaysOut)
{
    TestDir dir;
    const TerminalRun run =
        onTerminal({"mandelbulb", "gridsize=200", "--jobs", "2", "-o", dir.file("t.ply")}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.text;
    EXPECT_EQ(run.text.find("finished 1 thread"), std::string::npos) << run.text;
    EXPECT_EQ(run.text.find("percent of chunk"), std::string::npos);
    const std::vector<std::string> lines = split(run.text, '\n');
    // The bar and its redraws on one line, cleared, then the summary on it.
    ASSERT_EQ(lines.size(), 2u) << run.text;
    EXPECT_EQ(lines.back(), "");
    const std::vector<std::string> drawn = split(lines.front(), '\r');
    std::size_t bars = 0;
    for (const std::string& d : drawn) {
        if (!hasBar(d))
            continue;
        EXPECT_LT(d.size(), static_cast<std::size_t>(kColumns) + 3) << d;  // + "\x1b[K"
        ++bars;
    }
    EXPECT_GE(bars, 2u) << lines.front();
    EXPECT_EQ(drawn.back().rfind("\x1b[Kkxrun: ", 0), 0u) << "not cleared before the summary";
    EXPECT_NE(drawn.back().find(" points, "), std::string::npos);
}

TEST(KxrunTerminal, TheBarAdvancesWithinAChunkAsItsThreadsReturn)
{
    // One chunk: without the shares of its threads, the bar would stand at
    // 0% until the very end.
    TestDir dir;
    const TerminalRun run = onTerminal({"mandelbulb", "gridsize=400", "chunks=1", "threads=64",
                                        "--jobs", "1", "-o", dir.file("t.ply")},
                                       dir);
    ASSERT_EQ(run.exit_code, 0) << run.text;
    int between = 0;
    int last = 0;
    for (const std::string& d : split(run.text, '\r')) {
        const std::size_t at = d.find("0/1 chunks ");
        if (at == std::string::npos)
            continue;
        const int percent = std::stoi(d.substr(at + 11, 3));
        EXPECT_GE(percent, last) << d;
        last = percent;
        if (percent > 0 && percent < 100)
            ++between;
    }
    EXPECT_GE(between, 1) << run.text;
}

TEST(KxrunTerminal, VerboseShowsThePluginTextOnLinesOfItsOwn)
{
    TestDir dir;
    const TerminalRun run = onTerminal(
        {"-v", "mandelbulb", "gridsize=200", "--jobs", "2", "-o", dir.file("t.ply")}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.text;
    std::size_t closing = 0;
    for (const std::string& line : split(run.text, '\n')) {
        if (line.find("finished 1 thread of chunk") == std::string::npos)
            continue;
        ++closing;
        // The bar, drawn before it, was cleared: the text is all that is
        // left after the last carriage return.
        const std::string own = split(line, '\r').back();
        EXPECT_FALSE(hasBar(own)) << line;
        EXPECT_NE(own.find("finished 1 thread of chunk"), std::string::npos) << line;
    }
    EXPECT_EQ(closing, 240u);  // 30 chunks of 8 workers, none lost
}

}  // namespace
