// kxrun under hostile conditions: closed standard descriptors, signals, a
// closed pipe, long names, a capped address space and allocations that
// fail. Whatever happens, a run either writes complete, correct outputs and
// exits 0, or exits 1 and leaves every target as it was, with no temporary
// file beside it.
#include "files.hpp"
#include "kxrun_exe.hpp"
#include "ply_reader.hpp"
#include "text_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kxrun_test::kxrun;
using kxrun_test::Launch;
using kxrun_test::lines;
using kxrun_test::Outcome;
using kxrun_test::slurp;
using kxrun_test::TestDir;

const std::vector<std::string> kSmallNode{"mandelbulb", "gridsize=24", "chunks=5", "threads=3"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The PLY of kSmallNode written by an undisturbed run.
std::string referencePly()
{
    static const std::string bytes = [] {
        TestDir dir("-reference");
        const Outcome run = kxrun(with(kSmallNode, {"-q", "-o", dir.file("ref.ply")}), dir);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return slurp(dir.file("ref.ply"));
    }();
    return bytes;
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(KxrunReliability, ClosedStandardDescriptorsDoNotLeakIntoTheOutput)
{
    const std::string reference = referencePly();
    ASSERT_GT(reference.size(), 1000u);
    const std::vector<std::vector<int>> closed{{0}, {1}, {2}, {0, 1, 2}};
    for (const std::vector<int>& fds : closed) {
        SCOPED_TRACE("closed: " + std::to_string(fds.front()) + " of " +
                     std::to_string(fds.size()));
        TestDir dir;
        Launch launch;
        launch.closed = fds;
        // Verbose: the plug-in's text and the progress lines are written.
        const Outcome run = kxrun(with(kSmallNode, {"-v", "-o", dir.file("x.ply")}), dir, launch);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_TRUE(slurp(dir.file("x.ply")) == reference) << "PLY differs";
    }
}

// Every signal that ends a process by default and can be caught.
TEST(KxrunReliability, EveryEndingSignalLeavesTheTargetAndNoTemporary)
{
#if defined(KXRUN_TESTS_THREAD_SANITIZED)
    // ThreadSanitizer handles signals itself: it defers the asynchronous
    // ones to points of its choosing and runs handlers of those it takes
    // for synchronous (SIGABRT, SIGPIPE) inside its own runtime, which our
    // handler then re-enters; a signal sent from outside then ends the
    // process by SIGSEGV now and then, or arrives after the run is over.
    // The plain and AddressSanitizer builds run this table.
    GTEST_SKIP() << "signals are not delivered as usual under ThreadSanitizer";
#endif
    std::vector<int> signals{SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,      SIGUSR2, SIGALRM,
                             SIGPIPE, SIGXCPU, SIGVTALRM, SIGPROF, SIGRTMIN + 1, SIGABRT};
#if !defined(KXRUN_TESTS_SANITIZED)
    // A sanitizer takes a segmentation fault as its own to report, and
    // ends the process otherwise.
    signals.push_back(SIGSEGV);
#endif
    for (const int sig : signals) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        TestDir dir;
        writeFile(dir.file("keep.ply"), "old");
        Launch launch;
        launch.signal = sig;
        launch.signal_folder = dir.path().string();
        launch.signal_prefix = ".kxrun-";
        launch.signal_delay_ms = 20;
        // Still expanding when the signal comes: a power no faster kernel takes.
        const Outcome run = kxrun({"-q", "mandelbulb", "gridsize=600", "power=7.5", "--jobs", "1",
                                   "-o", dir.file("keep.ply")},
                                  dir, launch);
        EXPECT_EQ(run.signal, sig) << "exit " << run.exit_code << ": " << run.err;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.ply"});
        EXPECT_EQ(slurp(dir.file("keep.ply")), "old");
    }
}

TEST(KxrunReliability, AClosedPipeOnStandardOutputLeavesTheTargetAndNoTemporary)
{
    TestDir dir;
    writeFile(dir.file("keep.ply"), "old");
    Launch launch;
    launch.stdout_to_closed_pipe = true;
    // -v: the plug-in's text is forwarded to standard output.
    const Outcome run = kxrun(with(kSmallNode, {"-v", "-o", dir.file("keep.ply")}), dir, launch);
    EXPECT_EQ(run.signal, SIGPIPE) << "exit " << run.exit_code << ": " << run.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.ply"});
    EXPECT_EQ(slurp(dir.file("keep.ply")), "old");
}

TEST(KxrunReliability, ATargetNameAsLongAsTheFileSystemAllowsIsWritten)
{
    TestDir dir;
    const std::string name = std::string(251, 'n') + ".ply";  // 255 bytes
    const Outcome run = kxrun(with(kSmallNode, {"-q", "-o", dir.file(name)}), dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
    EXPECT_TRUE(slurp(dir.file(name)) == referencePly());
}

// A limit on the size of a file (ulimit -f) reached while writing any
// output, at its start, halfway and at its last byte: the writes fail and
// say so, rather than the limit's signal ending the run without a word.
TEST(KxrunReliability, AFileSizeLimitIsExitOneWithFileTooLarge)
{
    // The options, then the option naming the file and the file's name.
    std::vector<std::vector<std::string>> outputs{
        {"-o", "a.ply"}, {"--preview", "a.png"}, {"-o", "a.html"}};
#if defined(KXRUN_TESTS_SURFACE)
    // Written by the surface child, and by kxrun from what the child left.
    for (const char* name : {"a.vdb", "a.stl", "a.glb"})
        outputs.push_back({"-o", name});
    outputs.push_back({"--normals", "-o", "a.ply"});
#endif
    for (std::vector<std::string> output : outputs) {
        TestDir dir;
        const std::string name = output.back();
        output.back() = dir.file(name);
        std::vector<std::string> args = with(kSmallNode, {"-q"});
        args.insert(args.end(), output.begin(), output.end());
        output.back() = name;
        ASSERT_EQ(kxrun(args, dir).exit_code, 0);
        const long long size = static_cast<long long>(slurp(dir.file(output.back())).size());
        for (const long long limit : {512LL, size / 2, size - 1}) {
            SCOPED_TRACE(output.back() + " of " + std::to_string(size) + " bytes, limit " +
                         std::to_string(limit));
            writeFile(dir.file(output.back()), "old");
            Launch launch;
            launch.file_size_bytes = limit;
            const Outcome run = kxrun(args, dir, launch);
            EXPECT_EQ(run.exit_code, 1) << "signal " << run.signal;
            EXPECT_EQ(run.err,
                      "kxrun: cannot write " + dir.file(output.back()) + ": File too large\n");
            EXPECT_EQ(dir.entries(), std::vector<std::string>{output.back()});
            EXPECT_EQ(slurp(dir.file(output.back())), "old");
        }
    }
}

#if defined(KXRUN_TESTS_SURFACE)
// The surface child's job is no file of the run's: a limit the outputs
// keep to holds for every frame, where a later frame's job, which travels
// to the child in a file of its own, would not.
TEST(KxrunReliability, AFileSizeLimitTheOutputsKeepToDoesNotFailASurfaceSequence)
{
    TestDir dir;
    const std::vector<std::string> args =
        with(kSmallNode, {"-q", "--shell", "--frames", "1-2", "-o", dir.file("s.#.ply")});
    ASSERT_EQ(kxrun(args, dir).exit_code, 0);
    const std::string first = slurp(dir.file("s.1.ply"));
    const std::string second = slurp(dir.file("s.2.ply"));
    std::remove(dir.file("s.1.ply").c_str());
    std::remove(dir.file("s.2.ply").c_str());
    Launch launch;
    launch.file_size_bytes = static_cast<long long>(first.size());
    const Outcome run = kxrun(args, dir, launch);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(slurp(dir.file("s.1.ply")) == first);
    EXPECT_TRUE(slurp(dir.file("s.2.ply")) == second);
}
#endif

#if !defined(KXRUN_TESTS_SANITIZED)
// Threads and allocator arenas reserve address space far beyond what they
// use; under a cap a few times the working set the run must still succeed.
TEST(KxrunReliability, ACapCloseToTheWorkingSetSucceeds)
{
    TestDir dir;
    Launch launch;
    launch.address_space_bytes = 640LL << 20;
    const std::vector<std::string> args{"-q", "mandelbulb", "--jobs", "15", "-o"};
    const Outcome capped = kxrun(with(args, {dir.file("capped.ply")}), dir, launch);
    ASSERT_EQ(capped.exit_code, 0) << capped.err;
    const Outcome free_run = kxrun(with(args, {dir.file("free.ply")}), dir);
    ASSERT_EQ(free_run.exit_code, 0) << free_run.err;
    EXPECT_TRUE(slurp(dir.file("capped.ply")) == slurp(dir.file("free.ply")));
}
#endif

#if defined(FAIL_MALLOC_LIBRARY)
// Each allocation of a small run fails in turn.
TEST(KxrunReliability, AnyFailedAllocationEndsInACompleteOutputOrExitOneAndTheOldTarget)
{
    const std::string reference = referencePly();
    TestDir dir;
    const std::string target = dir.file("keep.ply");
    const std::vector<std::string> args = with(kSmallNode, {"-q", "--jobs", "2", "-o", target});
    Launch count;
    count.environment = {std::string("LD_PRELOAD=") + FAIL_MALLOC_LIBRARY,
                         "FAIL_MALLOC_COUNT=" + dir.file("count")};
    ASSERT_EQ(kxrun(args, dir, count).exit_code, 0);
    const long total = std::stol(slurp(dir.file("count")));
    std::remove(dir.file("count").c_str());
    std::remove(target.c_str());
    ASSERT_GT(total, 50);

    int failed_runs = 0;
    for (long n = 1; n <= total + 20; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        writeFile(target, "old");
        Launch launch;
        launch.environment = {std::string("LD_PRELOAD=") + FAIL_MALLOC_LIBRARY,
                              "FAIL_MALLOC_AT=" + std::to_string(n)};
        const Outcome run = kxrun(args, dir, launch);
        ASSERT_EQ(dir.entries(), std::vector<std::string>{"keep.ply"}) << run.err;
        if (run.exit_code == 0) {
            ASSERT_TRUE(slurp(target) == reference) << "exit 0 with other points: " << run.err;
            continue;
        }
        ++failed_runs;
        ASSERT_EQ(run.exit_code, 1) << "signal " << run.signal << ": " << run.err;
        ASSERT_EQ(slurp(target), "old");
        // Quiet: kxrun's own line alone, whoever noticed the failure first.
        const std::vector<std::string> err = lines(run.err);
        ASSERT_EQ(err.size(), 1u) << run.err;
        EXPECT_EQ(err.back().rfind("kxrun: ", 0), 0u) << run.err;
    }
    // Most single failures are ones a run cannot get past.
    EXPECT_GT(failed_runs, 0);
}

// Opening the plug-in allocates too (the system's loader among others): a
// failed allocation there is "out of memory", never a plug-in or node type
// that is not there, and never a node type shown without its descriptions.
TEST(KxrunReliability, AnyFailedAllocationWhileLoadingThePlugInIsOutOfMemory)
{
    TestDir dir;
    const std::vector<std::string> args{"-q", "--list", "mandelbulb"};
    const Outcome plain = kxrun(args, dir);
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    Launch count;
    count.environment = {std::string("LD_PRELOAD=") + FAIL_MALLOC_LIBRARY,
                         "FAIL_MALLOC_COUNT=" + dir.file("count")};
    ASSERT_EQ(kxrun(args, dir, count).exit_code, 0);
    const long total = std::stol(slurp(dir.file("count")));
    std::remove(dir.file("count").c_str());
    ASSERT_GT(total, 50);

    for (long n = 1; n <= total + 20; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        Launch launch;
        launch.environment = {std::string("LD_PRELOAD=") + FAIL_MALLOC_LIBRARY,
                              "FAIL_MALLOC_AT=" + std::to_string(n)};
        const Outcome run = kxrun(args, dir, launch);
        if (run.exit_code == 0) {
            ASSERT_EQ(run.out, plain.out) << run.err;
            continue;
        }
        ASSERT_EQ(run.exit_code, 1) << "signal " << run.signal << ": " << run.err;
        const std::vector<std::string> err = lines(run.err);
        ASSERT_FALSE(err.empty());
        ASSERT_EQ(err.back(), "kxrun: out of memory") << run.err;
    }
}

// A command line that is refused builds a node and a message, and frees
// the node while the refusal unwinds: an allocation failing on that way
// is exit 1, the refusal itself exit 2, and nothing is written.
TEST(KxrunReliability, AnyFailedAllocationOnARefusedCommandLineEndsInExitTwoOrOne)
{
    TestDir dir;
    const std::vector<std::string> args{"-q", "mandelbulb", "nosuch=1", "-o", dir.file("x.ply")};
    Launch count;
    count.environment = {std::string("LD_PRELOAD=") + FAIL_MALLOC_LIBRARY,
                         "FAIL_MALLOC_COUNT=" + dir.file("count")};
    ASSERT_EQ(kxrun(args, dir, count).exit_code, 2);
    const long total = std::stol(slurp(dir.file("count")));
    std::remove(dir.file("count").c_str());
    ASSERT_GT(total, 50);

    for (long n = 1; n <= total + 20; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        Launch launch;
        launch.environment = {std::string("LD_PRELOAD=") + FAIL_MALLOC_LIBRARY,
                              "FAIL_MALLOC_AT=" + std::to_string(n)};
        const Outcome run = kxrun(args, dir, launch);
        ASSERT_TRUE(run.exit_code == 2 || run.exit_code == 1)
            << "exit " << run.exit_code << ", signal " << run.signal << ": " << run.err;
        ASSERT_EQ(dir.entries(), std::vector<std::string>{}) << run.err;
        const std::vector<std::string> err = lines(run.err);
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.back().rfind("kxrun: ", 0), 0u) << run.err;
    }
}
#if defined(KXRUN_TESTS_SURFACE)
// Every output of the surface paths at once, on a small node: those the
// surface module writes in its child, and the points and the picture,
// which kxrun writes from what the child handed back. Two frames: the
// child reads the first frame's points where they lie, and the second's
// travel to it.
const std::vector<std::string> kSurfaceOutputs{"x.#.glb", "x.#.mesh.ply", "x.#.obj", "x.#.ply",
                                               "x.#.png", "x.#.stl",      "x.#.vdb"};
constexpr int kSurfaceFrames = 2;

std::string ofFrame(const std::string& name, int frame)
{
    std::string out = name;
    out.replace(out.find('#'), 1, std::to_string(frame));
    return out;
}

// Every file the run writes, sorted.
std::vector<std::string> surfaceFiles()
{
    std::vector<std::string> files;
    for (int frame = 1; frame <= kSurfaceFrames; ++frame) {
        for (const std::string& f : kSurfaceOutputs)
            files.push_back(ofFrame(f, frame));
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> surfaceRun(const std::filesystem::path& dir)
{
    std::vector<std::string> args{"-q",     "mandelbulb", "gridsize=16", "chunks=3", "threads=2",
                                  "--jobs", "2",          "--shell",     "--frames", "1-2"};
    for (const std::string& f : kSurfaceOutputs) {
        args.push_back(f == "x.#.png" ? "--preview" : "-o");
        args.push_back((dir / f).string());
    }
    return args;
}

// What was wrong with the run whose allocation `n` failed, or empty when
// it ended as it must: exit 0 with the bytes of an undisturbed run, or
// exit 1 with one "kxrun: " line, the frames before the one that failed
// complete and the targets of the rest as they were, nothing else left,
// and never a hang.
std::string judgeFailedAllocation(long n, const std::filesystem::path& dir,
                                  const std::map<std::string, std::string>& reference)
{
    const std::vector<std::string> files = surfaceFiles();
    for (const std::string& f : files)
        writeFile((dir / f).string(), "old");
    Launch launch;
    launch.environment = {std::string("LD_PRELOAD=") + FAIL_MALLOC_LIBRARY,
                          "FAIL_MALLOC_AT=" + std::to_string(n)};
    launch.timeout_ms = 120'000;
    std::vector<std::string> argv{KXRUN_EXE};
    const std::vector<std::string> args = surfaceRun(dir);
    argv.insert(argv.end(), args.begin(), args.end());
    const Outcome run = kxrun_test::runProcess(argv, dir.string(), launch);
    const std::string at = "allocation " + std::to_string(n) + ": ";
    if (run.timed_out)
        return at + "hung";
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        entries.push_back(e.path().filename().string());
    std::sort(entries.begin(), entries.end());
    if (entries != files)
        return at + "a file left beside the targets: " + run.err;
    if (run.exit_code != 0 && run.exit_code != 1)
        return at + "exit " + std::to_string(run.exit_code) + ", signal " +
               std::to_string(run.signal) + ": " + run.err;
    // Frames are made in order, each committed whole: a failed run's
    // frames are complete up to some frame, and untouched from it on.
    bool untouched_from_here = false;
    for (int frame = 1; frame <= kSurfaceFrames; ++frame) {
        std::size_t old = 0;
        for (const std::string& f : kSurfaceOutputs) {
            const std::string name = ofFrame(f, frame);
            const std::string bytes = slurp((dir / name).string());
            if (bytes == "old")
                ++old;
            else if (bytes != reference.at(name))
                return at + "exit " + std::to_string(run.exit_code) + " with another " + name;
        }
        if (old != 0 && (run.exit_code == 0 || old != kSurfaceOutputs.size()))
            return at + "exit " + std::to_string(run.exit_code) + " with frame " +
                   std::to_string(frame) + " in part untouched";
        if (old == 0 && untouched_from_here)
            return at + "frame " + std::to_string(frame) + " made after a failed one";
        untouched_from_here = untouched_from_here || old != 0;
    }
    if (run.exit_code == 1 && !untouched_from_here)
        return at + "exit 1 with every frame made";
    const std::vector<std::string> err = lines(run.err);
    if (run.exit_code == 1 && (err.size() != 1 || err[0].rfind("kxrun: ", 0) != 0))
        return at + "exit 1 without exactly one line of kxrun's: " + run.err;
    return {};
}

// The same on the surface paths, where OpenVDB, TBB and blosc allocate
// too, in the child that builds the surface as well as in kxrun: every
// allocation when there are few, else an even sample of at least a
// thousand, several runs at a time.
TEST(KxrunReliability, AnyFailedAllocationOnTheSurfacePathsEndsInCompleteOutputsOrExitOne)
{
    TestDir ref("-reference");
    ASSERT_EQ(kxrun(surfaceRun(ref.path()), ref).exit_code, 0);
    std::map<std::string, std::string> reference;
    for (const std::string& f : surfaceFiles())
        reference[f] = slurp(ref.file(f));

    TestDir dir;
    Launch count;
    count.environment = {std::string("LD_PRELOAD=") + FAIL_MALLOC_LIBRARY,
                         "FAIL_MALLOC_COUNT=" + ref.file("count")};
    ASSERT_EQ(kxrun(surfaceRun(dir.path()), dir, count).exit_code, 0);
    const long total = std::stol(slurp(ref.file("count")));
    // The module's libraries allocate thousands of times; fewer would
    // mean the child's allocations were not counted.
    ASSERT_GT(total, 2000);
    const long step = std::max(1L, total / 1000);
    std::vector<long> cases;
    for (long n = 1; n <= total + 20; n += step)
        cases.push_back(n);
    ASSERT_GE(cases.size(), std::min<std::size_t>(1000, static_cast<std::size_t>(total)));

    const int workers_count =
        static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 6u));
    std::vector<std::unique_ptr<TestDir>> folders;
    for (int w = 0; w < workers_count; ++w)
        folders.push_back(std::make_unique<TestDir>("-" + std::to_string(w)));
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed_runs{0};
    std::vector<std::string> faults(cases.size());
    std::vector<std::thread> workers;
    for (int w = 0; w < workers_count; ++w) {
        workers.emplace_back([&, w] {
            for (std::size_t i; (i = next.fetch_add(1)) < cases.size();) {
                faults[i] = judgeFailedAllocation(cases[i], folders[w]->path(), reference);
                failed_runs += slurp(folders[w]->file("x.2.stl")) == "old";
            }
        });
    }
    for (std::thread& t : workers)
        t.join();
    std::size_t bad = 0;
    for (const std::string& f : faults) {
        if (!f.empty() && ++bad <= 10)
            ADD_FAILURE() << f;
    }
    EXPECT_EQ(bad, 0u) << "of " << cases.size() << " runs";
    // Most single failures are ones a run cannot get past.
    EXPECT_GT(failed_runs.load(), 0);
}
#endif
#endif

}  // namespace
