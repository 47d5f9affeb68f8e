// kxrun's --frames sequences, keyed values, --skip-existing and movies, end
// to end with the real plug-in.
#include "files.hpp"
#include "kxrun_exe.hpp"
#include "run_process.hpp"
#include "test_dir.hpp"
#include "text_lines.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using kxrun_test::kxrun;
using kxrun_test::Outcome;
using kxrun_test::slurp;
using kxrun_test::TestDir;

// A grid and picture small enough for many runs. The tests that look for the summary of frames
// made and kept spell their arguments out without -q.
const std::vector<std::string> kNode{"mandelbulb", "gridsize=30", "chunks=5",
                                     "-q",         "--size",      "64x48"};

// Takes the first list by value, so that shared lists such as kNode stay as they are and calls can
// be nested. The additions go at the end.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

void expectSame(const std::string& a, const std::string& b)
{
    // Two empty files would compare equal, hence the check for content first. The bytes are
    // compared inside EXPECT_TRUE because EXPECT_EQ would print both binary files when they
    // differ.
    const std::string bytes = slurp(a);
    EXPECT_FALSE(bytes.empty()) << a;
    EXPECT_TRUE(bytes == slurp(b)) << a << " and " << b << " differ";
}

std::filesystem::file_time_type modified(const std::string& path)
{
    return std::filesystem::last_write_time(path);
}

// Puts a file's time back an hour, so that a file written again shows.
void age(const std::string& path)
{
    std::filesystem::last_write_time(path, modified(path) - std::chrono::hours(1));
}

TEST(KxrunSequence, EachFrameIsTheOneFrameRunOfItsPlainValues)
{
    TestDir dir;
    // kNode will not do here: it already gives gridsize, which this test keys.
    const std::vector<std::string> base{"mandelbulb", "chunks=5", "-q", "--size", "64x48"};
    // An int, a float, a vector and the view, each keyed; gridsize 30 to 35
    // over frames 1 to 5 is 32.5 at frame 3: rounded half away from zero, 33.
    const Outcome seq = kxrun(
        with(base, {"--frames", "1-5:2", "gridsize=30@1,35@5", "power=2@1,12@5~smooth",
                    "julia=true", "Cval=-0.2,1,0.2@1,0.1,0.9,0.3@5", "--view", "0,10@1,90,50,2@5",
                    "-o", dir.file("s.###.ply"), "--preview", dir.file("s.###.png")}),
        dir);
    ASSERT_EQ(seq.exit_code, 0) << seq.err;
    // 1-5:2 takes frames 1, 3 and 5, and the three # signs pad the numbers to three digits.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"s.001.ply", "s.001.png", "s.003.ply",
                                                       "s.003.png", "s.005.ply", "s.005.png"}));
    // Frame 3: the middle of every span; smoothstep's middle is linear's.
    const Outcome plain =
        kxrun(with(base, {"gridsize=33", "power=7", "julia=true", "Cval=-0.05,0.95,0.25", "--view",
                          "45,30,1.5", "-o", dir.file("p.ply"), "--preview", dir.file("p.png")}),
              dir);
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    // Frame 3 lies at (3 - 1) / (5 - 1) = 0.5 of the span: power is (2 + 12) / 2 = 7 and Cval
    // starts with (-0.2 + 0.1) / 2 = -0.05. The view's third number, left out at frame 1, counts
    // as 1 there, so with 2 at frame 5 it gives 1.5. Equal bytes cover the recorded run as well as
    // the points.
    expectSame(dir.file("s.003.ply"), dir.file("p.ply"));
    expectSame(dir.file("s.003.png"), dir.file("p.png"));
    // The frame's files record its plain values: --from repeats it alone.
    for (const char* from : {"s.005.ply", "s.005.png"}) {
        // Both passes write the same two files, the second over the first. --size is given again
        // for the picture.
        const Outcome again = kxrun({"-q", "--from", dir.file(from), "-o", dir.file("again.ply"),
                                     "--size", "64x48", "--preview", dir.file("again.png")},
                                    dir);
        ASSERT_EQ(again.exit_code, 0) << again.err;
        expectSame(dir.file("again.ply"), dir.file("s.005.ply"));
        if (std::string(from) == "s.005.png")
            expectSame(dir.file("again.png"), dir.file("s.005.png"));
    }
}

TEST(KxrunSequence, ATurntableTurnsOnceOverTheFramesAndASharePicturesAsTheWhole)
{
    TestDir dir;
    // Without --frames a turntable of 4 makes frames 1 to 4, as the comparison with the s pictures
    // below confirms.
    ASSERT_EQ(
        kxrun(with(kNode, {"--turntable", "4", "--preview", dir.file("t.#.png")}), dir).exit_code,
        0);
    ASSERT_EQ(kxrun(with(kNode, {"--frames", "1-4", "--turntable", "4", "--preview",
                                 dir.file("s.#.png"), "--jobs", "1"}),
                    dir)
                  .exit_code,
              0);
    // A range that starts inside the first turn and ends in the second, with several jobs at once,
    // as when a long sequence is shared out between runs.
    ASSERT_EQ(kxrun(with(kNode, {"--frames", "3-6", "--turntable", "4", "--preview",
                                 dir.file("h.#.png"), "--jobs", "3"}),
                    dir)
                  .exit_code,
              0);
    for (const char* n : {"1", "2", "3", "4"})
        expectSame(dir.file(std::string("s.") + n + ".png"),
                   dir.file(std::string("t.") + n + ".png"));
    // The view has to follow from the frame's number, not from its place in the range: frame 3
    // comes first here and third in the full turn. With four frames to a turn, frame 5 shows what
    // frame 5 - 4 = 1 does.
    expectSame(dir.file("h.3.png"), dir.file("t.3.png"));
    expectSame(dir.file("h.5.png"), dir.file("t.1.png"));  // the second turn
}

TEST(KxrunSequence, AFailedFrameIsNamedAndLeavesItsAndLaterTargetsUntouched)
{
    TestDir dir;
    // A sequence that succeeds gives the bytes which the finished frames of the failing one must
    // match.
    ASSERT_EQ(kxrun(with(kNode, {"--frames", "1-4", "-o", dir.file("ok.#.ply")}), dir).exit_code,
              0);
    // Frame 2 is made before the failure and must replace its old file; frame 4 comes after it and
    // must leave its own alone.
    for (const char* n : {"2", "4"}) {
        std::ofstream(dir.file(std::string("f.") + n + ".ply")) << "old " << n;
    }
    // A directory in the target's place stops the write even for root, whom mode bits would not
    // hold back.
    std::filesystem::create_directory(dir.file("f.3.ply"));  // frame 3 cannot be written
    const Outcome run =
        kxrun({"mandelbulb", "gridsize=30", "chunks=5", "--frames", "1-4", "-o",
               dir.file("f.#.ply"), "--preview", dir.file("f.#.png"), "--size", "64x48"},
              dir);
    EXPECT_EQ(run.exit_code, 1);
    const std::vector<std::string> err = kxrun_test::lines(run.err);
    ASSERT_FALSE(err.empty());
    // rfind from position 0 returns 0 just when the line starts with this text. The last line is
    // taken because, without -q, others may come before it.
    EXPECT_EQ(err.back().rfind("kxrun: frame 3: cannot write ", 0), 0u) << err.back();
    expectSame(dir.file("f.1.ply"), dir.file("ok.1.ply"));
    expectSame(dir.file("f.2.ply"), dir.file("ok.2.ply"));
    EXPECT_EQ(slurp(dir.file("f.4.ply")), "old 4");
    // Nothing stood in the way of frame 3's picture, yet it must be missing: a frame's outputs
    // appear together or not at all.
    for (const char* gone : {"f.3.png", "f.4.png"})
        EXPECT_FALSE(std::filesystem::exists(dir.file(gone))) << gone;
    // Nothing but the targets: no temporary file left beside them.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f.1.ply", "f.1.png", "f.2.ply", "f.2.png",
                                                       "f.3.ply", "f.4.ply", "ok.1.ply", "ok.2.ply",
                                                       "ok.3.ply", "ok.4.ply"}));
}

TEST(KxrunSequence, SkipExistingKeepsFramesOfThisRunAndRemakesTheRest)
{
    TestDir dir;
    const std::vector<std::string> outputs{"-o", dir.file("b.##.ply"), "--preview",
                                           dir.file("b.##.png")};
    // Power rises by 2 a frame, from 3 to 9: frame 2 has 3 + 6 * 1 / 3 = 5 and frame 3 has 7.
    const std::vector<std::string> keyed{"power=3@1,9@4"};
    ASSERT_EQ(kxrun(with(with(kNode, keyed), with({"--frames", "1-4"}, outputs)), dir).exit_code,
              0);
    // Frame 2 as made with power 5. The file is overwritten below by a run with power 6 and must
    // come back to these bytes.
    const std::string reference = slurp(dir.file("b.02.ply"));
    for (const char* f : {"b.01.ply", "b.01.png", "b.02.ply", "b.02.png", "b.03.ply", "b.03.png"})
        age(dir.file(f));
    // Read after the files were aged: a kept file still has these times at the end, a rewritten
    // one the time of the new run.
    const auto kept_ply = modified(dir.file("b.01.ply"));
    const auto kept_png = modified(dir.file("b.01.png"));
    // Frame 2 made by another run; frame 3 without its picture; frame 4
    // cut short.
    ASSERT_EQ(
        kxrun(with(kNode, {"power=6", "--frames", "2", "-o", dir.file("b.02.ply")}), dir).exit_code,
        0);
    std::filesystem::remove(dir.file("b.03.png"));
    // Leaves the start of the file and drops the rest, so that finding a file there is not enough
    // to keep the frame.
    std::filesystem::resize_file(dir.file("b.04.ply"), 500);
    // Run without -q, since the count of made and kept frames is read from its messages.
    const Outcome again = kxrun({"mandelbulb", "gridsize=30", "chunks=5", "--size", "64x48",
                                 "power=3@1,9@4", "--frames", "1-4", "--skip-existing", "-o",
                                 dir.file("b.##.ply"), "--preview", dir.file("b.##.png")},
                                dir);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    // Frames 2, 3 and 4 each have one of the faults set up above; frame 1 alone matches on both
    // its outputs.
    EXPECT_NE(again.err.find("4 frames (3 made, 1 already made and kept)"), std::string::npos)
        << again.err;
    EXPECT_EQ(modified(dir.file("b.01.ply")), kept_ply);
    EXPECT_EQ(modified(dir.file("b.01.png")), kept_png);
    EXPECT_TRUE(slurp(dir.file("b.02.ply")) == reference);
    EXPECT_GT(modified(dir.file("b.03.ply")), kept_ply);
    EXPECT_TRUE(std::filesystem::exists(dir.file("b.03.png")));
    EXPECT_GT(std::filesystem::file_size(dir.file("b.04.ply")), 500u);

    // Another size of picture is another run; so is another radius name.
    for (const std::vector<std::string>& other :
         {std::vector<std::string>{"--size", "32x32"},
          std::vector<std::string>{"--radius-name", "pscale"}}) {
        // Aged anew on each pass, because the pass before has just written the file and its time
        // would be too close to tell a rewrite by.
        age(dir.file("b.01.ply"));
        const auto before = modified(dir.file("b.01.ply"));
        const Outcome run = kxrun(with(with({"mandelbulb", "gridsize=30", "chunks=5", "-q",
                                             "power=3@1,9@4", "--frames", "1", "--skip-existing"},
                                            other),
                                       outputs),
                                  dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(modified(dir.file("b.01.ply")), before) << other.front();
    }
}

// The recorded run is compared by its typed values: the same value spelt
// otherwise is this run, another value or a line that does not read is not.
TEST(KxrunSequence, SkipExistingComparesTheRecordedValuesNotTheirSpelling)
{
    TestDir dir;
    const std::string ply = dir.file("p.1.ply");
    // --skip-existing is there from the first run, which finds no file and makes the frame; the
    // same arguments then serve all the cases.
    const std::vector<std::string> args =
        with(kNode, {"power=3", "--frames", "1", "--skip-existing", "-o", dir.file("p.#.ply")});
    ASSERT_EQ(kxrun(args, dir).exit_code, 0);
    const std::string made = slurp(ply);
    const std::string line = "comment param power float 3\n";
    // Must hold before the cases run: without this line find would return npos and replace would
    // throw.
    ASSERT_NE(made.find(line), std::string::npos);
    // kept says whether the edited file must survive the next run.
    struct Case {
        const char* recorded;
        bool kept;
    };
    // 3.0 and 3e0 read as the same float as 3. 3.0001 is another float, "three" is no number, and
    // int 3 has the right number but the wrong type.
    for (const Case& c : {Case{"comment param power float 3.0\n", true},
                          Case{"comment param power float 3e0\n", true},
                          Case{"comment param power float 3.0001\n", false},
                          Case{"comment param power float three\n", false},
                          Case{"comment param power int 3\n", false}}) {
        // Edits a copy of the first run's bytes, not the file on disk, so that no case depends on
        // the one before.
        std::string edited = made;
        edited.replace(edited.find(line), line.size(), c.recorded);
        std::ofstream(ply, std::ios::binary | std::ios::trunc) << edited;
        const Outcome again = kxrun(args, dir);
        ASSERT_EQ(again.exit_code, 0) << again.err;
        // The file still being the edited text means the frame was kept. A remade frame must
        // instead be back to the first run's bytes, with the usual spelling.
        EXPECT_EQ(slurp(ply) == edited, c.kept) << c.recorded;
        if (!c.kept) {
            EXPECT_TRUE(slurp(ply) == made) << c.recorded;
        }
    }
}

#if KXRUN_SURFACE
TEST(KxrunSequence, SkipExistingRemakesAFrameWithAnOutputThatRecordsNoRun)
{
    TestDir dir;
    const std::vector<std::string> args{
        "mandelbulb",        "gridsize=20", "--frames",         "1", "--skip-existing", "-o",
        dir.file("m.#.obj"), "-o",          dir.file("m.#.ply")};
    ASSERT_EQ(kxrun(args, dir).exit_code, 0);
    // Same arguments and both files in place, yet the frame is made again: one output without a
    // recorded run is enough, even beside a .ply that has one.
    const Outcome again = kxrun(args, dir);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(again.err.find("1 frame (1 made, 0 already made and kept)"), std::string::npos)
        << again.err;
}
#endif

TEST(KxrunSequence, BadSequencesExitTwoWithOneLineAndWriteNothing)
{
    // Each message is the start of the expected line. In the Cval case the numbers up to the first
    // @ belong to frame 1, and 1,2 is one short of a vector. In the chunks case frame 8 has 5 - 5
    // * 7 / 8 = 0.625, rounded to 1, so frame 9 is the first with 0, and the frames before it must
    // not be written either.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--frames", "5-1"}, "kxrun: --frames: expected FIRST-LAST"},
        {{"--frames", "0"}, "kxrun: --frames: expected FIRST-LAST"},
        {{"--frames", "1-1000000000"}, "kxrun: --frames: expected FIRST-LAST"},
        {{"--frames", "1-3", "power=2@5,3@1"},
         "kxrun: 'power=2@5,3@1': the keys' frames must rise, but frame 1 comes after frame 5"},
        {{"--frames", "1-3", "power=2@3,3@3"}, "kxrun: 'power=2@3,3@3': frame 3 is keyed twice"},
        {{"--frames", "1-3", "julia=true@1,false@3"},
         "kxrun: 'julia=true@1,false@3': julia is a bool and cannot be keyed"},
        {{"--frames", "1-3", "max_iter=5@1,7.5@3"},
         "kxrun: 'max_iter=5@1,7.5@3': the key at frame 3: expected an int"},
        {{"--frames", "1-3", "Cval=1,2@1,3,4,5@3"},
         "kxrun: 'Cval=1,2@1,3,4,5@3': the key at frame 1: expected a vector"},
        {{"--frames", "1-3", "power=2@1,3@3~linear"},
         "kxrun: 'power=2@1,3@3~linear': expected keys"},
        {{"--frames", "1-3", "nosuch=2@1,3@3"},
         "kxrun: 'nosuch=2@1,3@3': mandelbulb has no parameter"},
        // A value refused at a late frame refuses the whole sequence.
        {{"--frames", "1-9", "chunks=5@1,0@9"}, "kxrun: 'chunks=0 (frame 9 of chunks=5@1,0@9)': "},
        {{"power=2@1,3@3"}, "kxrun: 'power=2@1,3@3': keyed values move over frames"},
        {{"--frames", "1-3", "--preview", "x.png"},
         "kxrun: --preview: with more than one frame the name needs a run of '#'"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args.back());
        // A new folder for each case, so that a file left by one is not blamed on the next.
        TestDir dir;
        kxrun_test::expectRefused(
            kxrun(with(with({"mandelbulb", "gridsize=20", "-o", "o.#.ply"}, args), {}), dir),
            message, dir);
    }
}

#if KXRUN_MOVIE && defined(FFPROBE_EXE)
// ffprobe's answer for the movie's one stream: "width,height,frames" and
// the duration in seconds.
std::string probe(const std::string& movie, const TestDir& dir)
{
    // With wrappers and keys off, ffprobe prints one bare value a line, in its own order and not
    // the order asked for: codec, width, height, pixel format, frames, then duration.
    // -count_frames makes it decode the stream to count, instead of trusting a number in the file.
    const Outcome run = kxrun_test::runProcess(
        {FFPROBE_EXE, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,pix_fmt,width,height,nb_read_frames:format=duration", "-of",
         "default=noprint_wrappers=1:nokey=1", movie},
        dir.path().string());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

TEST(KxrunMovie, APreviewSequenceBecomesAMovieOfEveryFrame)
{
    TestDir dir;
    // 30 frames at 12 a second: 2.5 s, the same bytes for any --jobs.
    for (const char* jobs : {"1", "5"}) {
        const Outcome run =
            kxrun(with(kNode, {"power=2@1,12@30", "--frames", "1-30", "--fps", "12", "--jobs", jobs,
                               "-o", dir.file(std::string("m") + jobs + ".mp4"), "-o",
                               dir.file(std::string("m") + jobs + ".webm")}),
                  dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    EXPECT_EQ(probe(dir.file("m1.mp4"), dir), "h264\n64\n48\nyuv420p\n30\n2.500000\n");
    EXPECT_EQ(probe(dir.file("m1.webm"), dir), "vp9\n64\n48\nyuv420p\n30\n2.500000\n");
    // Frames may finish in any order with five jobs, so equal bytes show that the encoder's input
    // does not depend on it.
    expectSame(dir.file("m1.mp4"), dir.file("m5.mp4"));
    expectSame(dir.file("m1.webm"), dir.file("m5.webm"));

    // A turntable's pictures, 24 a second by default; and a sequence whose
    // frames were all kept still makes the whole movie from their pictures.
    ASSERT_EQ(kxrun(with(kNode, {"--turntable", "6", "-o", dir.file("t.mp4")}), dir).exit_code, 0);
    // 6 frames at 24 a second last 0.25 s.
    EXPECT_EQ(probe(dir.file("t.mp4"), dir), "h264\n64\n48\nyuv420p\n6\n0.250000\n");
    const std::vector<std::string> seq{
        "--frames",          "1-6", "--turntable",    "6", "--preview",
        dir.file("s.#.png"), "-o",  dir.file("s.mp4")};
    ASSERT_EQ(kxrun(with(kNode, seq), dir).exit_code, 0);
    // One movie was made with its pictures also written as previews, the other without; both must
    // be the same.
    expectSame(dir.file("s.mp4"), dir.file("t.mp4"));
    std::filesystem::remove(dir.file("s.mp4"));
    // seq still names s.mp4, so this run has two movies to write, with the kept s.#.png files as
    // the source of their frames.
    const Outcome kept =
        kxrun(with(with(kNode, seq), {"--skip-existing", "-o", dir.file("k.mp4")}), dir);
    ASSERT_EQ(kept.exit_code, 0) << kept.err;
    expectSame(dir.file("k.mp4"), dir.file("t.mp4"));
}

TEST(KxrunMovie, AMovieOfAFailedSequenceIsNotWritten)
{
    TestDir dir;
    // Makes frame 2 fail after frame 1 has been written.
    std::filesystem::create_directory(dir.file("f.2.ply"));
    const Outcome run = kxrun(
        with(kNode, {"--frames", "1-3", "-o", dir.file("f.#.ply"), "-o", dir.file("f.mp4")}), dir);
    EXPECT_EQ(run.exit_code, 1);
    // Frame 1 stays as a finished file and f.2.ply is the directory. Neither frame 3 nor any part
    // of the movie may appear.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f.1.ply", "f.2.ply"}));
}
#endif

#if !KXRUN_MOVIE
TEST(KxrunMovie, ABuildWithoutFFmpegSaysSo)
{
    TestDir dir;
    // The .mp4 name is refused as a bad argument, in one line that gives the reason.
    kxrun_test::expectRefused(kxrun({"mandelbulb", "-o", "m.mp4"}, dir),
                              "kxrun: -o: this kxrun was built without FFmpeg's libraries, so it "
                              "cannot write .mp4",
                              dir);
}
#endif

}  // namespace
