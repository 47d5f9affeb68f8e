// --frames ranges, keyed values and the numbered names of a sequence.
#include "cli/args.hpp"
#include "cli/frames.hpp"
#include "cli/keys.hpp"
#include "pipeline/sequence.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace kxrun;

// Value parser handed to parseKeys in the tests below. A text that is a number to its last
// character comes back as a one-element vector, and anything else as nullopt. stod throws on "x"
// and on "", and on a number too large for a double; the catch turns each of these into nullopt,
// so the refusal is left to parseKeys to word.
std::optional<std::vector<double>> number(const std::string& text)
{
    try {
        std::size_t used = 0;
        const double v = std::stod(text, &used);
        // stod stops quietly at the first character it cannot use: "1x" gives 1 with used at 1,
        // while the size is 2. Without this comparison such text would pass as a number.
        if (used == text.size())
            return std::vector<double>{v};
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Two components a key, "x,y", for keys whose values hold commas.
std::optional<std::vector<double>> pair(const std::string& text)
{
    // The split is at the first comma, so "4,-10" gives 4 and -10. In "1,2,3" the second half is
    // "2,3", which number refuses because of what is left over.
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos)
        return std::nullopt;
    const auto a = number(text.substr(0, comma));
    const auto b = number(text.substr(comma + 1));
    if (!a || !b)
        return std::nullopt;
    // front() relies on number returning one element whenever it returns a vector at all.
    return std::vector<double>{a->front(), b->front()};
}

TEST(Frames, RangesStepsAndSingleFrames)
{
    EXPECT_EQ(framesOf(parseFrames("--frames", "1-5")), (std::vector<int>{1, 2, 3, 4, 5}));
    // The step counts from the first frame and the last one need not be hit: 3, 7, 11, and the
    // next, 15, is past 12.
    EXPECT_EQ(framesOf(parseFrames("--frames", "3-12:4")), (std::vector<int>{3, 7, 11}));
    EXPECT_EQ(framesOf(parseFrames("--frames", "42")), (std::vector<int>{42}));
    EXPECT_EQ(framesOf(parseFrames("--frames", "7-7")), (std::vector<int>{7}));
    // 100000 is still accepted as a last frame, although the step of 5 jumps over it; 100001 is
    // refused in the list below.
    EXPECT_EQ(framesOf(parseFrames("--frames", "99999-100000:5")), (std::vector<int>{99999}));
    // Reversed ranges, frame 0, frames above the limit, a zero or empty step, a step on a single
    // frame, signs, spaces and trailing characters must all end in the same usage message, not in
    // a partly read range.
    for (const char* bad : {"5-1", "0", "0-3", "1-1000000000", "100001", "1-5:0", "1-5:", "-3",
                            "1-", "a-b", "1-5:2:3", "42:2", "", "1--5", " 1-5", "+1-5", "1-5x"}) {
        SCOPED_TRACE(bad);
        try {
            parseFrames("--frames", bad);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            // rfind with position 0 can match at the start alone, so this is a prefix test; the
            // rest of the message may change freely.
            EXPECT_EQ(std::string(e.what()).rfind("--frames: expected FIRST-LAST", 0), 0u)
                << e.what();
        }
    }
}

TEST(Frames, NumberedNamesPadTheLastRunOfHashes)
{
    // The run of hashes sets a minimum width, not a maximum: 42 becomes 0042 under four hashes,
    // and 123456 is written whole under two.
    EXPECT_EQ(numberedName("bulb.####.ply", 42), "bulb.0042.ply");
    EXPECT_EQ(numberedName("bulb.#.ply", 42), "bulb.42.ply");
    // The hashes in the folder name stay as they are, because a later run exists in the file name.
    EXPECT_EQ(numberedName("a##/b.###.png", 7), "a##/b.007.png");
    EXPECT_EQ(numberedName("##", 123456), "123456");
    EXPECT_EQ(numberedName("plain.ply", 3), "plain.ply");
}

TEST(Keys, MoveLinearlyOrEasedAndHoldOutsideTheKeys)
{
    // From frame 1 to 11 the value rises by 1 a frame, so frame 6 gives 7. From 11 to 21 it falls
    // by 0.8 a frame, so frame 16 gives 12 - 4 = 8. Frame 500 holds the last key's 4.
    const Keys linear = parseKeys("p", "2@1,12@11,4@21", number, "a number");
    EXPECT_FALSE(linear.smooth);
    const std::vector<std::pair<int, double>> expected{{1, 2.0},  {6, 7.0},  {11, 12.0},
                                                       {16, 8.0}, {21, 4.0}, {500, 4.0}};
    for (const auto& [frame, value] : expected)
        EXPECT_DOUBLE_EQ(valueAt(linear, frame).at(0), value) << frame;

    const Keys smooth = parseKeys("p", "0@1,10@11~smooth", number, "a number");
    EXPECT_TRUE(smooth.smooth);
    EXPECT_DOUBLE_EQ(valueAt(smooth, 6).at(0), 5.0);   // the middle is the same
    // Here t = (2 - 1) / (11 - 1) = 0.1, so the eased share is 0.03 - 0.002 = 0.028, and of 10
    // that is 0.28. Frame 10 mirrors it with t = 0.9 and a share of 0.972.
    EXPECT_DOUBLE_EQ(valueAt(smooth, 2).at(0), 0.28);  // slower at the start: 3t^2 - 2t^3
    EXPECT_DOUBLE_EQ(valueAt(smooth, 10).at(0), 9.72);
    EXPECT_DOUBLE_EQ(valueAt(smooth, 11).at(0), 10.0);

    // Values holding commas, component by component; the keys before the
    // first frame hold too.
    const Keys two = parseKeys("v", "0,10@5,4,-10@9", pair, "x,y");
    EXPECT_EQ(valueAt(two, 1), (std::vector<double>{0.0, 10.0}));
    // Frame 7 is halfway between the keys at 5 and 9: 0 and 4 give 2, 10 and -10 give 0. The comma
    // after "@5" separates keys, while those before an "@" belong to the value.
    EXPECT_EQ(valueAt(two, 7), (std::vector<double>{2.0, 0.0}));
}

TEST(Keys, RefuseEveryOtherFormNamingTheArgument)
{
    // Two kinds of refusal: keys that can be split but hold a bad value or frame order get a
    // reason naming the frame, the others get the general form. "@1" is of the first kind, as its
    // empty value reaches the number parser; "2@" has no frame and is of the second.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"2@5,3@1", "the keys' frames must rise, but frame 1 comes after frame 5"},
        {"2@5,3@5", "frame 5 is keyed twice"},
        {"2@1,x@3", "the key at frame 3: expected a number, got 'x'"},
        {"2@1,12@120~ease", "expected keys VALUE@FRAME"},
        {"2@1,12@120~smooth~smooth", "expected keys VALUE@FRAME"},
        {"2@1~smooth,3@4", "expected keys VALUE@FRAME"},
        {"2@0,3@4", "expected keys VALUE@FRAME"},
        {"2@1,3@100001", "expected keys VALUE@FRAME"},
        {"2@1@4", "expected keys VALUE@FRAME"},
        {"2@", "expected keys VALUE@FRAME"},
        {"@1", "the key at frame 1: expected a number, got ''"},
        {"2", "expected keys VALUE@FRAME"},
        {"2~smooth", "expected keys VALUE@FRAME"},
        {"2@1,", "expected keys VALUE@FRAME"},
        {"2@1.5,3@4", "expected keys VALUE@FRAME"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            parseKeys("'power=...'", text, number, "a number");
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            const std::string what = e.what();
            // The first argument of parseKeys must open the message, so that the user sees which
            // argument was refused.
            EXPECT_EQ(what.rfind("'power=...': ", 0), 0u) << what;
            EXPECT_NE(what.find(message), std::string::npos) << what;
        }
    }
}

TEST(Keys, PlainValuesRoundIntsHalfAwayFromZeroAndFloatsToSinglePrecision)
{
    // Halves go away from zero on both sides; rounding halves to even would give 22 and -22 here.
    EXPECT_EQ(plainValue(ValueKind::Int, {22.5}), "23");
    EXPECT_EQ(plainValue(ValueKind::Int, {-22.5}), "-23");
    EXPECT_EQ(plainValue(ValueKind::Int, {22.4999}), "22");
    EXPECT_EQ(plainValue(ValueKind::Float, {0.1}), "0.1");
    // The sum is 5.333... as a double; 5.3333335 is the short decimal that names the nearest
    // single-precision number.
    EXPECT_EQ(plainValue(ValueKind::Float, {2.0 + 10.0 / 3.0}), "5.3333335");
    EXPECT_EQ(plainValue(ValueKind::Vector, {-0.2, 1.0, 1.0 / 3.0}), "-0.2,1,0.33333334");
}

TEST(Keys, ArgumentsNeedFramesAndNumberedNames)
{
    std::vector<std::pair<std::vector<std::string>, const char*>> cases{
        {{"m", "power=2@1,3@4"},
         "'power=2@1,3@4': keyed values move over frames, so they need "
         "--frames"},
        {{"m", "--view", "0,28@1,90,28@4"}, "--view: keyed views move over frames"},
        {{"m", "--skip-existing"}, "--skip-existing: keeps frames already made"},
        {{"m", "--frames", "1-2", "-o", "a.ply"}, "-o: with more than one frame the name needs"},
        {{"m", "--frames", "1-2", "--preview", "a.png"},
         "--preview: with more than one frame the name needs"},
        {{"m", "--frames", "1-2", "--frames", "3"}, "--frames: given twice"},
        {{"m", "--fps", "0"}, "--fps: expected a whole number"},
        {{"m", "--fps", "241"}, "--fps: expected a whole number"},
        {{"m", "--view", "0,28@1,90,95@4"}, "--view: the key at frame 4: expected AZIMUTH"},
        {{"m", "--turntable", "361", "--preview", "t.#.png"}, "--turntable: expected a number"},
    };
#if defined(KXRUN_MOVIE)
    // Only a build that writes movies gets as far as a movie's own checks.
    cases.push_back(
        {{"m", "--size", "65x48", "-o", "a.mp4"}, "-o 'a.mp4': a movie's pictures need an even"});
#endif
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args.back());
        try {
            parseArgs(args);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            // The texts in the table are beginnings of messages, so each must name its argument
            // first.
            EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
        }
    }
    // One frame needs no number in the names, and a movie is one file for
    // every frame.
    EXPECT_NO_THROW(parseArgs({"m", "--frames", "42", "-o", "a.ply", "--preview", "a.png"}));
#if defined(KXRUN_MOVIE)
    EXPECT_NO_THROW(parseArgs({"m", "--frames", "1-9", "-o", "a.mp4", "-o", "b.webm"}));
#endif
    // A turntable of 400 passes with 400 frames, whereas 361 with no --frames is refused above.
    EXPECT_NO_THROW(parseArgs({"m", "--frames", "1-400", "--turntable", "400"}));
    const Options keyed = parseArgs({"m", "--frames", "1-3", "--view", "10,20@1,30,40,2@3"});
    // An assertion that stops the test, since the next lines dereference view_keys.
    ASSERT_TRUE(keyed.view_keys);
    // Views are stored with four components whatever was typed. The second key gives three, so
    // just the last is filled in with 0; the first gives two and gets 1 and 0.
    EXPECT_EQ(keyed.view_keys->values.at(1), (std::vector<double>{30.0, 40.0, 2.0, 0.0}));
    EXPECT_EQ(keyed.view_keys->values.at(0), (std::vector<double>{10.0, 20.0, 1.0, 0.0}));
}

}  // namespace
