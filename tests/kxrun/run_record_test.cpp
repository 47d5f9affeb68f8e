/*
 * Checks the text form of a run record: names quoted into single words and read back, whole
 * records formatted and parsed again, and malformed lines refused. The round trip fills records
 * from a seeded generator, sends them through formatRunRecord and parseRunRecord, compares the
 * values by their bytes, then formats the result again and expects the same lines. Literal
 * expected lines stand beside the random ones, because a change made alike to writer and reader
 * would pass a round trip unseen.
 */
#include "core/run_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kxrun {
namespace {

// Floats are compared by their bytes, since == takes 0.0 and -0.0 as equal and would miss a lost
// sign. Two empty values match; an empty and a held one do not.
bool sameBits(const std::optional<kx::Value>& a, const std::optional<kx::Value>& b)
{
    // Past this test both are empty or both hold the same type, so the reads of b below neither
    // throw nor touch an empty optional.
    if (a.has_value() != b.has_value() || (a && a->index() != b->index()))
        return false;
    if (!a)
        return true;
    if (const auto* v = std::get_if<KtVector>(&*a)) {
        const KtVector& w = std::get<KtVector>(*b);
        return std::memcmp(v, &w, sizeof w) == 0;
    }
    if (const auto* f = std::get_if<float>(&*a))
        return std::memcmp(f, &std::get<float>(*b), sizeof(float)) == 0;
    if (const auto* i = std::get_if<std::int32_t>(&*a))
        return *i == std::get<std::int32_t>(*b);
    return std::get<bool>(*a) == std::get<bool>(*b);
}

// Names a third-party plug-in may declare, each read back as it was and
// written as one word that no terminal acts on.
TEST(RunRecord, EveryNameIsOneWordWithoutControlsAndReadsBackAsItWas)
{
    // The NUL is joined on as a counted string, because a plain literal would end there. "\\x41"
    // is four characters, a backslash and x41, and must not come back as A.
    const std::vector<std::string> names{
        "gridsize",    "two words",   "\"quoted\"",
        "back\\slash", "line\nbreak", "tab\there",
        "\x1b[31mred", "bell\a",      "del\x7f",
        "csi\xc2\x9b", "stray\x9b",   "caf\xc3\xa9",
        "trailing ",   " leading",    "\"",
        "a\"b c",      "\\x41",       "nul" + std::string(1, '\0') + "x",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(escapedText(name));
        const std::string token = nameToken(name);
        // Text without control characters passes through escapedText unchanged, so equality is the
        // test for their absence.
        EXPECT_EQ(escapedText(token), token) << "a control character is left in " << token;
        if (token.front() != '"') {
            EXPECT_EQ(token, name);
        }
        // No space outside the quotes: the word ends at its first space.
        const std::string line = token + " int 3";
        // takeNameToken moves this view past the token and the space after it, leaving "int 3".
        // The view points into line, which must outlive it.
        std::string_view rest = line;
        const std::optional<std::string> back = takeNameToken(rest);
        ASSERT_TRUE(back.has_value()) << token;
        EXPECT_EQ(*back, name) << token;
        EXPECT_EQ(rest, "int 3");
        EXPECT_EQ(givenName(token), name);
    }
    EXPECT_EQ(nameToken("two words"), "\"two words\"");
    EXPECT_EQ(nameToken("line\nbreak"), "\"line\\nbreak\"");
    EXPECT_EQ(nameToken("\x1b[31mred"), "\"\\x1b[31mred\"");
    // What is no token is refused rather than guessed at.
    for (const char* bad : {"", "\"open", "\"bad\\q\"", "\"bad\\x4\"", "\"a\"b", "\"\x01\""}) {
        // In turn: nothing at all, no closing quote, an unknown escape, \x with one digit, text
        // right after the closing quote, and a raw control character inside the quotes.
        std::string_view rest = bad;
        EXPECT_FALSE(takeNameToken(rest).has_value()) << escapedText(bad);
    }
}

RunRecord sampleRecord(std::mt19937& random)
{
    std::uniform_int_distribution<std::uint32_t> bits;
    auto anyFloat = [&] {
        // Draws whole bit patterns, so that tiny, huge and negative floats all occur. Infinities
        // and NaNs are drawn again, as the parser refuses nan; they are 2 * 2^23 of 2^32 patterns,
        // one in 256.
        for (;;) {
            const std::uint32_t b = bits(random);
            float f;
            std::memcpy(&f, &b, sizeof f);
            if (std::isfinite(f))
                return f;
        }
    };
    RunRecord r;
    r.generator = "kxrun 9.9.9";
    r.node_type = "some_type";
    r.params.push_back(
        {"n", kx::ParamType::Int, kx::Value{static_cast<std::int32_t>(bits(random))}});
    r.params.push_back({"two words", kx::ParamType::Float, kx::Value{anyFloat()}});
    r.params.push_back({"on\noff", kx::ParamType::Bool, kx::Value{bits(random) % 2 == 0}});
    r.params.push_back(
        {"v", kx::ParamType::Vector, kx::Value{KtVector{anyFloat(), anyFloat(), -0.0f}}});
    // An array parameter has no value in the record, which takes sameBits through its empty case.
    r.params.push_back({"cloud", kx::ParamType::Array, std::nullopt});
    // The second and third numbers are fixed because the parser refuses some views, such as
    // 1,200,1.
    r.view = CameraView{anyFloat(), 45.5f, 1.25f};
    r.frame = 17;
    return r;
}

// Formatted once, read back to the same bits, and formatted again to the
// same lines: what --from of a run repeats is what the run had.
TEST(RunRecord, FormatAndParseRoundTripEveryTypedValueToTheBit)
{
    // The fixed seed makes a failing round come again on the next run.
    std::mt19937 random(24);
    for (int round = 0; round < 500; ++round) {
        const RunRecord r = sampleRecord(random);
        const std::vector<std::string> lines = formatRunRecord(r);
        const RunRecord back = parseRunRecord(lines);
        EXPECT_EQ(back.generator, r.generator);
        EXPECT_EQ(back.node_type, r.node_type);
        ASSERT_EQ(back.params.size(), r.params.size());
        for (std::size_t i = 0; i < r.params.size(); ++i) {
            EXPECT_EQ(back.params[i].name, r.params[i].name);
            EXPECT_EQ(back.params[i].type, r.params[i].type);
            EXPECT_TRUE(sameBits(back.params[i].value, r.params[i].value)) << lines[2 + i];
        }
        ASSERT_TRUE(back.view.has_value());
        EXPECT_EQ(std::memcmp(&*back.view, &*r.view, sizeof(CameraView)), 0);
        EXPECT_EQ(back.frame, r.frame);
        ASSERT_EQ(formatRunRecord(back), lines);
    }
    // The lines a run has always written, unchanged.
    RunRecord plain;
    plain.generator = "kxrun 1.0";
    plain.node_type = "mandelbulb";
    plain.params.push_back({"gridsize", kx::ParamType::Int, kx::Value{std::int32_t{200}}});
    // The float nearest 0.05 is expected as 0.05, not with the further digits of its exact value.
    plain.params.push_back({"orbitthresh", kx::ParamType::Float, kx::Value{0.05f}});
    plain.params.push_back({"julia", kx::ParamType::Bool, kx::Value{false}});
    plain.params.push_back(
        {"Cval", kx::ParamType::Vector, kx::Value{KtVector{-0.161224f, 1.04f, 0.183673f}}});
    EXPECT_EQ(formatRunRecord(plain),
              (std::vector<std::string>{"generator kxrun 1.0", "node_type mandelbulb",
                                        "param gridsize int 200", "param orbitthresh float 0.05",
                                        "param julia bool false",
                                        "param Cval vector -0.161224,1.04,0.183673"}));
    plain.view = CameraView{40.0f, 28.0f, 1.0f};
    EXPECT_EQ(formatRunRecord(plain).back(), "view 40,28,1");
}

TEST(RunRecord, MalformedLinesAreRefusedWithTheLineShownEscaped)
{
    const std::string ours = "generator kxrun 1.0";
    const std::string type = "node_type t";
    // The reason is a part of the expected message; nullptr marks a record that must be accepted.
    struct Case {
        std::vector<std::string> lines;
        const char* reason;
    };
    // The bad line comes last in its record. The length 15 keeps the NUL inside its line, which
    // would otherwise end at "param n". "view 1,2" is accepted: the third number may be left out.
    const Case cases[] = {
        {{type}, "not written by kxrun"},
        {{ours}, "not written by kxrun"},
        {{"generator other 1", type}, "not written by kxrun"},
        {{ours, type, "param n int"}, "a parameter line without a value: 'param n int'"},
        {{ours, type, "param n int abc"}, "a parameter value of the wrong kind; expected an int"},
        {{ours, type, "param n long 3"}, "without a known type"},
        {{ours, type, "param \"n int 3"}, "without a readable name"},
        {{ours, type, "param n float nan"},
         "a parameter value of the wrong kind; expected a float"},
        {{ours, type, "param n bool x\x1b[2J"}, "'param n bool x\\x1b[2J'"},
        {{ours, type, std::string("param n\0m int 3", 15)}, "'param n\\x00m int 3'"},
        {{ours, type, "view 1,2"}, nullptr},
        {{ours, type, "view 1,200,1"}, "a view line without"},
        {{ours, type, "frame -1"}, "a frame line without"},
        {{ours, "node_type two words"}, "a node type line without a readable name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(escapedText(c.lines.back()));
        if (c.reason == nullptr) {
            EXPECT_NO_THROW(parseRunRecord(c.lines));
            continue;
        }
        try {
            parseRunRecord(c.lines);
            // Reached when nothing was thrown. An exception of another type passes the catch below
            // and gtest fails the test for it.
            ADD_FAILURE() << "accepted";
        } catch (const RecordError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
            EXPECT_EQ(escapedText(what), what) << "a control character reached the message";
        }
    }
}

}  // namespace
}  // namespace kxrun
