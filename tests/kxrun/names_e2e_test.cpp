// A third-party plug-in's names and texts, with spaces, line breaks and
// terminal escapes in them: shown escaped by --list, in messages and in the
// viewer's panel, quoted where they hold spaces, and repeated exactly by
// --from of the run that recorded them.
#include "files.hpp"
#include "kxrun_exe.hpp"
#include "text_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kxrun_test::kxrun;
using kxrun_test::lines;
using kxrun_test::Outcome;
using kxrun_test::slurp;
using kxrun_test::TestDir;

// Puts the plug-in's folder option in front of the arguments. The list is taken by value, so the
// caller's own stays unchanged.
std::vector<std::string> hostile(std::vector<std::string> args)
{
    args.insert(args.begin(), {"--plugin-path", KX_TEST_HOSTILE_PLUGIN});
    return args;
}

// True when the text holds no control character below 0x20 but the line break, and no 0x7f. Line
// breaks pass because whole listings of several rows are checked.
bool plainText(const std::string& text)
{
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; the
        // cast lets UTF-8 text through.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n') || u == 0x7f)
            return false;
    }
    return true;
}

TEST(KxrunNames, ListShowsEveryNameAndTextOnOneLineQuotedWhereItHasSpaces)
{
    TestDir dir;
    const Outcome listed = kxrun(hostile({"--list", "hostile"}), dir);
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_TRUE(plainText(listed.out)) << listed.out;
    const std::vector<std::string> rows = lines(listed.out);
    // One row and then the five parameters. A line break printed raw from a name or text would add
    // a row, and the indexing below needs the count to hold.
    ASSERT_EQ(rows.size(), 6u) << listed.out;
    EXPECT_EQ(rows[1].rfind("  \"node count\"  ", 0), 0u) << rows[1];
    // The doubled backslashes stand for a backslash in the output itself. In "\\x071" the escape
    // is the two digits 07, and the 1 after it belongs to the text "1 to 9".
    EXPECT_NE(rows[1].find("two\\nlines and a \\x1b[2Jclear (\\x071 to 9)"), std::string::npos)
        << rows[1];
    EXPECT_EQ(rows[2].rfind("  \"work\\ners\"  ", 0), 0u) << rows[2];
    EXPECT_EQ(rows[3].rfind("  \"re\\x1b[31mport\"", 0), 0u) << rows[3];
    // A name with nothing to escape and no space is shown without quotes.
    EXPECT_EQ(rows[4].rfind("  size ", 0), 0u) << rows[4];
}

TEST(KxrunNames, MessagesNameParametersOnOneLineAndAQuotedNameIsAccepted)
{
    TestDir dir;
    const Outcome unknown = kxrun(hostile({"hostile", "nope=1", "-o", dir.file("x.ply")}), dir);
    EXPECT_EQ(unknown.exit_code, 2);
    ASSERT_EQ(lines(unknown.err).size(), 1u) << unknown.err;
    // The valid names are given in the order of the rows of --list and quoted the same way, so a
    // name can be copied from either.
    EXPECT_NE(unknown.err.find("(valid: \"node count\", \"work\\ners\", \"re\\x1b[31mport\", "
                               "size, where)"),
              std::string::npos)
        << unknown.err;
    const Outcome limited =
        kxrun(hostile({"hostile", "work\ners=99", "-o", dir.file("x.ply")}), dir);
    EXPECT_EQ(limited.exit_code, 2);
    // The whole of standard error is compared: the line break typed in the argument and the
    // carriage return in the plug-in's own text both come out escaped, leaving one line.
    EXPECT_EQ(limited.err,
              "kxrun: 'work\\ners=99': out of range; expected an int from 1 to 64 (why\\rnot)\n");
    // The name as --list shows it, or as the plug-in declared it.
    for (const char* given : {"\"node count\"=2", "node count=2"}) {
        SCOPED_TRACE(given);
        const Outcome run = kxrun(hostile({"-q", "hostile", given, "-o", dir.file("n.ply")}), dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // Both spellings must be recorded alike: the quotes typed by the user are not taken as
        // part of the name.
        EXPECT_NE(slurp(dir.file("n.ply")).find("comment param \"node count\" int 2\n"),
                  std::string::npos);
    }
}

TEST(KxrunNames, FromRepeatsARunOfHostileNamesToTheByteAndThePanelQuotesThem)
{
    TestDir dir;
    // Options and file names share one list so that both runs ask for the same outputs. The loops
    // tell them apart by the dot: "h.ply" is placed in the test's folder, while "-o" and "32x32"
    // pass unchanged.
    const std::vector<std::string> outputs{"-o",     "h.ply", "--preview", "h.png",
                                           "--size", "32x32", "-o",        "h.html"};
    std::vector<std::string> first = hostile(
        {"-q", "hostile", "node count=2", "work\ners=3", "re\x1b[31mport=true", "size=0.5"});
    for (const std::string& o : outputs)
        first.push_back(o.find('.') != std::string::npos ? dir.file(o) : o);
    ASSERT_EQ(kxrun(first, dir).exit_code, 0);
    const std::string ply = slurp(dir.file("h.ply"));
    EXPECT_NE(ply.find("comment param \"work\\ners\" int 3\n"), std::string::npos);
    EXPECT_NE(ply.find("comment param \"re\\x1b[31mport\" bool true\n"), std::string::npos);
    const std::string page = slurp(dir.file("h.html"));
    EXPECT_NE(page.find("<th>&quot;node count&quot;</th><td>2</td>"), std::string::npos);
    EXPECT_NE(page.find("<th>&quot;work\\ners&quot;</th><td>3</td>"), std::string::npos);
    // The page may show the escaped form of the name, but no raw escape byte may get into it.
    EXPECT_EQ(page.find('\x1b'), std::string::npos);
    for (const char* source : {"h.ply", "h.png"}) {
        SCOPED_TRACE(source);
        // The parameters are not given again: they have to come from the record in the PLY or the
        // PNG. The plug-in's path is still passed by hand.
        std::vector<std::string> again = hostile({"-q", "--from", dir.file(source)});
        // The "b" in front of the names keeps the first run's files in place, as they are the
        // source and the reference.
        for (const std::string& o : outputs)
            again.push_back(o.find('.') != std::string::npos ? dir.file("b" + o) : o);
        const Outcome run = kxrun(again, dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // Comparing inside EXPECT_TRUE keeps whole binary files out of the log when they differ.
        EXPECT_TRUE(slurp(dir.file("bh.ply")) == ply);
        EXPECT_TRUE(slurp(dir.file("bh.png")) == slurp(dir.file("h.png")));
        EXPECT_TRUE(slurp(dir.file("bh.html")) == page);
    }
}

}  // namespace
