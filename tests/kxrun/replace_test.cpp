// How kxrun replaces the files people already had: all of a run's outputs
// or none of them, each with the old file's mode and owner, never one the
// user could not have written to, and no temporary file outliving a
// killed run.
#include "files.hpp"
#include "kxrun_exe.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using kxrun_test::kxrun;
using kxrun_test::Launch;
using kxrun_test::lines;
using kxrun_test::Outcome;
using kxrun_test::slurp;
using kxrun_test::TestDir;

const std::vector<std::string> kSmallNode{"-q", "mandelbulb", "gridsize=24", "chunks=5"};

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> smallRun(const TestDir& dir, const std::vector<std::string>& outputs)
{
    std::vector<std::string> args = kSmallNode;
    for (const std::string& o : outputs)
        args.push_back(o.find('.') == std::string::npos ? o : dir.file(o));
    return args;
}

#if defined(FAIL_RENAME_LIBRARY)
// A failed run names its cause in one line.
void expectOneLine(const Outcome& run, const std::string& line)
{
    EXPECT_EQ(run.exit_code, 1) << "signal " << run.signal;
    EXPECT_EQ(run.err, line + "\n");
}

// The last output cannot be put in place: those put in place before it
// get their old files back, or go where there was none. The same where the
// file system cannot swap two names, and where it has no hard links.
TEST(KxrunReplace, OutputsArePutInPlaceAllOrNone)
{
    const std::vector<std::string> outputs{"-o", "a.ply", "--preview", "b.png", "-o", "c.html"};
    const std::vector<std::vector<std::string>> file_systems{
        {}, {"FAIL_RENAME_NO_EXCHANGE=1"}, {"FAIL_RENAME_NO_EXCHANGE=1", "FAIL_RENAME_NO_LINK=1"}};
    TestDir reference("-reference");
    ASSERT_EQ(kxrun(smallRun(reference, outputs), reference).exit_code, 0);
    for (const std::vector<std::string>& fs : file_systems) {
        SCOPED_TRACE(fs.empty() ? "swapping" : fs.back());
        TestDir dir;
        writeFile(dir.file("a.ply"), "old a");
        writeFile(dir.file("c.html"), "old c");
        Launch failing;
        failing.environment = fs;
        failing.environment.push_back(std::string("LD_PRELOAD=") + FAIL_RENAME_LIBRARY);
        failing.environment.push_back("FAIL_RENAME_TO=c.html");
        failing.environment.push_back("FAIL_RENAME_BUT_FROM=-old.tmp");
        const Outcome failed = kxrun(smallRun(dir, outputs), dir, failing);
        expectOneLine(failed, "kxrun: cannot put " + dir.file("c.html") +
                                  " in place: No space left on device");
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.ply", "c.html"}));
        EXPECT_EQ(slurp(dir.file("a.ply")), "old a");
        EXPECT_EQ(slurp(dir.file("c.html")), "old c");

        // Nothing failing: every output replaced, nothing left aside.
        Launch plain;
        plain.environment = fs;
        plain.environment.push_back(std::string("LD_PRELOAD=") + FAIL_RENAME_LIBRARY);
        const Outcome run = kxrun(smallRun(dir, outputs), dir, plain);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.ply", "b.png", "c.html"}));
        for (const char* name : {"a.ply", "b.png", "c.html"})
            EXPECT_TRUE(slurp(dir.file(name)) == slurp(reference.file(name))) << name;
    }
}
#endif

// A replaced file keeps its mode, its owner and its group (root may give
// them; tests run as root in CI).
TEST(KxrunReplace, AReplacedFileKeepsItsModeOwnerAndGroup)
{
    const bool root = geteuid() == 0;
    for (const unsigned mode : {0600u, 0640u, 0664u, 0755u}) {
        SCOPED_TRACE(mode);
        TestDir dir;
        const std::string target = dir.file("a.ply");
        writeFile(target, "old");
        ASSERT_EQ(chmod(target.c_str(), mode), 0);
        const uid_t uid = root ? 1234 : geteuid();
        const gid_t gid = root ? 5678 : getegid();
        if (root) {
            ASSERT_EQ(chown(target.c_str(), uid, gid), 0);
        }
        const Outcome run = kxrun(smallRun(dir, {"-o", "a.ply"}), dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_NE(slurp(target), "old");
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(st.st_uid, uid);
        EXPECT_EQ(st.st_gid, gid);
    }
}

// Run as an unprivileged user in a shared folder (sticky, writable by
// all): a file that user could not write to is refused, as cp refuses
// it, and left as it was; the user's own writable file is replaced.
TEST(KxrunReplace, AFileTheUserCouldNotWriteIsRefusedAndLeftAsItWas)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run kxrun as another user";
    constexpr int kNobody = 65534;
    struct Case {
        int owner;
        unsigned mode;
        bool replaced;
    };
    const Case cases[] = {
        {kNobody, 0444, false},  // read-only
        {0, 0644, false},        // another user's
        {0, 0666, false},        // another user's, writable: its owner could not be kept
        {kNobody, 0600, true},   // the user's own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("owner " + std::to_string(c.owner) + ", mode " + std::to_string(c.mode));
        TestDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
        const std::string target = dir.file("a.ply");
        writeFile(target, "old");
        ASSERT_EQ(chown(target.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        Launch nobody;
        nobody.uid = kNobody;
        nobody.gid = kNobody;
        const Outcome run = kxrun(smallRun(dir, {"-o", "a.ply"}), dir, nobody);
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.ply"});
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(static_cast<int>(st.st_uid), c.owner);
        if (c.replaced) {
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_NE(slurp(target), "old");
        } else {
            EXPECT_EQ(run.exit_code, 1) << "signal " << run.signal;
            EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
            EXPECT_EQ(run.err.rfind("kxrun: cannot write " + target + ": ", 0), 0u) << run.err;
            EXPECT_EQ(slurp(target), "old");
        }
    }
}

// This host's name as kxrun's temporaries hold it.
std::string hostTag()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    std::string tag;
    for (const char* c = name; *c != '\0' && tag.size() < 64; ++c)
        tag += (*c == '/' || *c == '.') ? '_' : *c;
    return tag.empty() ? std::string("host") : tag;
}

long deadPid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return static_cast<long>(child);
}

// A run killed outright (SIGKILL) leaves its temporary; the next run into
// that folder removes it, and only such: not those of a live process, of
// another host sharing the folder, or other files.
TEST(KxrunReplace, TemporariesOfKilledRunsGoWithTheNextRun)
{
    TestDir dir;
    writeFile(dir.file("keep.ply"), "old");
    Launch kill;
    kill.signal = SIGKILL;
    kill.signal_folder = dir.path().string();
    kill.signal_prefix = ".kxrun-";
    const Outcome killed = kxrun({"-q", "mandelbulb", "gridsize=400", "power=7.5", "--jobs", "1",
                                  "-o", dir.file("keep.ply")},
                                 dir, kill);
    ASSERT_EQ(killed.signal, SIGKILL);
    ASSERT_EQ(dir.entries().size(), 2u) << "no temporary to clean up";

    const std::string host = hostTag();
    const std::vector<std::string> kept{
        ".kxrun-" + host + "-" + std::to_string(getpid()) + "-0.tmp",
        ".kxrun-another_host-" + std::to_string(deadPid()) + "-0.tmp",
        ".kxrun-" + host + "-" + std::to_string(deadPid()) + "-0.tmp.keep",
        ".kxrun-" + host + "-" + std::to_string(deadPid()) + ".tmp"};
    const std::string stale = ".kxrun-" + host + "-" + std::to_string(deadPid()) + "-7.tmp";
    for (const std::string& name : kept)
        writeFile(dir.file(name), "someone's");
    writeFile(dir.file(stale), "stale");

    const Outcome run = kxrun(smallRun(dir, {"-o", "new.ply"}), dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {"keep.ply", "new.ply"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
    EXPECT_EQ(slurp(dir.file("keep.ply")), "old");
}

}  // namespace
