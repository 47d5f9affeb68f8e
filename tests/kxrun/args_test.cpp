/*
 * Hands argument lists straight to parseArgs, starting no process, and compares either the Options
 * it returns or the text of the UsageError it throws. The accepting tests pin down the defaults,
 * the spellings of each option and what may stand where. The refusing test walks a table of bad
 * command lines, and its file-name message is built from knownExtensions(), which a test of its
 * own holds to the table that outputFormats() returns.
 */
#include "cli/args.hpp"
#include "writers/formats.hpp"

#include <gtest/gtest.h>

namespace kxrun {
namespace {

TEST(Args, ReadsTheDocumentedExample)
{
    Options o = parseArgs({"mandelbulb", "gridsize=300", "julia=true", "Cval=-0.2,1.0,0.2", "-o",
                           "bulb.ply", "--preview", "bulb.png"});
    EXPECT_EQ(o.node_type, "mandelbulb");
    // An ASSERT, as the indexing below would run past the end of a shorter vector.
    ASSERT_EQ(o.assignments.size(), 3u);
    EXPECT_EQ(o.assignments[0].name, "gridsize");
    EXPECT_EQ(o.assignments[0].value, "300");
    EXPECT_EQ(o.assignments[2].name, "Cval");
    EXPECT_EQ(o.assignments[2].value, "-0.2,1.0,0.2");
    EXPECT_EQ(o.outputs, std::vector<std::string>{"bulb.ply"});
    EXPECT_EQ(o.preview, "bulb.png");
    EXPECT_EQ(o.width, 1024);
    EXPECT_EQ(o.height, 1024);
    // Zero is what stays when --jobs is not given. The option itself refuses 0, so a caller can
    // tell the two apart.
    EXPECT_EQ(o.jobs, 0);
    EXPECT_FALSE(o.quiet);
}

TEST(Args, AcceptsEveryOptionSpellingAnywhere)
{
    // Mixes `--name=value` with `--name value`, puts options on both sides of the node type and
    // repeats the options that add up. The upper-case x.PLY has to pass the same extension check
    // that refuses cloud.txt.
    Options o = parseArgs({"--jobs=3", "-q", "m", "a=1", "--size", "640x480", "--output=x.PLY",
                           "--plugin-path", "p1", "-o", "y.ply", "--plugin-path=p2", "--", "-b=2"});
    EXPECT_EQ(o.jobs, 3);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 480);
    EXPECT_EQ(o.outputs, (std::vector<std::string>{"x.PLY", "y.ply"}));
    EXPECT_EQ(o.plugin_paths, (std::vector<std::string>{"p1", "p2"}));
    ASSERT_EQ(o.assignments.size(), 2u);
    EXPECT_EQ(o.assignments[1].name, "-b");  // after "--" nothing is an option
}

TEST(Args, InformationalOptionsNeedNoNodeType)
{
    EXPECT_TRUE(parseArgs({"--help"}).help);
    EXPECT_TRUE(parseArgs({"-h"}).help);
    EXPECT_TRUE(parseArgs({"--version"}).version);
    Options listed = parseArgs({"--list"});
    EXPECT_TRUE(listed.list);
    EXPECT_TRUE(listed.node_type.empty());
    // With --list a node type is optional and is kept for the listing, but name=value arguments
    // after it are an error.
    EXPECT_EQ(parseArgs({"--list", "mandelbulb"}).node_type, "mandelbulb");
}

struct BadLine {
    std::vector<std::string> args;
    std::string message;  // a part of the one-line error
};

// The messages name the formats from the table: every extension, in the
// table's order, the last after "or".
TEST(Args, TheKnownExtensionsAreEveryFormatOfTheTable)
{
    const std::string known = knownExtensions();
    // Moves past each extension found, so the next search starts behind it: an extension listed
    // out of the table's order is not found.
    std::size_t at = 0;
    std::string_view last;
    for (const OutputFormat& f : outputFormats()) {
        const std::size_t found = known.find(f.extension, at);
        ASSERT_NE(found, std::string::npos) << f.extension << " in '" << known << "'";
        at = found + f.extension.size();
        last = f.extension;
    }
    // Nothing may follow the last extension, which also means that no further one is named after
    // it.
    EXPECT_EQ(at, known.size()) << known;
    const std::string ending = " or " + std::string(last);
    EXPECT_EQ(known.compare(known.size() - ending.size(), ending.size(), ending), 0) << known;
}

TEST(Args, RejectsBadCommandLinesNamingTheArgument)
{
    // Each row has one mistake. Short options cannot be joined, so `-qo` is unknown as a whole;
    // `0x10` is refused as a width of 0, not read as a hexadecimal number; and `--jobs` is tried
    // on both sides of its range, with 0 and 99999.
    const BadLine cases[] = {
        {{}, "missing NODE_TYPE"},
        {{"-q"}, "missing NODE_TYPE"},
        {{"m", "--frob"}, "unknown option '--frob'"},
        {{"m", "-x"}, "unknown option '-x'"},
        {{"m", "-qo", "a.ply"}, "unknown option '-qo'"},
        {{"m", "--jobs", "0"}, "--jobs: expected a whole number from 1 to 4096, got '0'"},
        {{"m", "--jobs", "two"}, "--jobs: expected a whole number"},
        {{"m", "--jobs=-1"}, "--jobs: expected a whole number"},
        {{"m", "--jobs", "99999"}, "--jobs: expected a whole number"},
        {{"m", "--jobs"}, "--jobs: missing its value"},
        {{"m", "-o"}, "-o: missing its value"},
        {{"m", "--size", "1024"}, "--size: expected WIDTHxHEIGHT"},
        {{"m", "--size", "0x10"}, "--size: expected WIDTHxHEIGHT"},
        {{"m", "--size", "20000x10"}, "--size: expected WIDTHxHEIGHT"},
        {{"m", "--size", "10x10x10"}, "--size: expected WIDTHxHEIGHT"},
        {{"m", "-o", "cloud.txt"},
         "-o: expected a file name ending in " + knownExtensions() + ", got 'cloud.txt'"},
        {{"m", "--preview", "bulb.ply"}, "--preview: expected a file name ending in .png"},
        {{"m", "-o", "a.ply", "--output", "a.ply"}, "--output: 'a.ply' given twice"},
        {{"m", "-o", ""}, "-o: expected a file name, got an empty one"},
        {{"m", "--quiet=yes"}, "--quiet: takes no value"},
        {{"m", "gridsize"}, "expected name=value after the node type, got 'gridsize'"},
        {{"m", "=3"}, "expected name=value after the node type, got '=3'"},
        {{"gridsize=3"}, "expected NODE_TYPE before the name=value arguments"},
        {{"m", "a=1", "a=2"}, "parameter 'a' is given twice"},
        {{"--list", "m", "a=1"}, "--list takes at most a node type"},
        {{"m", "--plugin-path="}, "--plugin-path: expected a file or folder"},
    };
    for (const BadLine& c : cases) {
        // The brackets make an empty argument visible in a failure, as `[]`.
        std::string line;
        for (const std::string& a : c.args)
            line += "[" + a + "] ";
        SCOPED_TRACE(line);
        try {
            parseArgs(c.args);
            // Reached only when parseArgs returned, since a refusal leaves the block by throwing.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << "more than one line: " << what;
        }
    }
}

}  // namespace
}  // namespace kxrun
