// The table of options against what reads it and what describes it: the
// parser, --help and the manual's table of options.
#include "cli/args.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kxrun {
namespace {

// One option as a text shows it.
struct Shown {
    char short_name = 0;
    std::string name;
    std::string argument;
    std::string help;  // --help only; lines joined with '\n'

    bool operator==(const Shown& o) const
    {
        return short_name == o.short_name && name == o.name && argument == o.argument &&
               help == o.help;
    }
};

std::ostream& operator<<(std::ostream& out, const Shown& s)
{
    return out << (s.short_name ? std::string("-") + s.short_name + " " : "") << "--" << s.name
               << " [" << s.argument << "] " << s.help;
}

std::vector<Shown> tableRows(bool with_help)
{
    std::vector<Shown> rows;
    for (const OptionRow& row : optionTable()) {
        rows.push_back({row.short_name, std::string(row.name), std::string(row.argument),
                        with_help ? std::string(row.help) : ""});
    }
    return rows;
}

// The option lines of --help, between "options:" and the next blank line.
std::vector<Shown> helpRows(const std::string& help)
{
    static const std::regex head(R"(^  (?:-(\w), |    )--([a-z-]+)(?: (\S+))?(?: {2,}(\S.*))?$)");
    static const std::regex more(R"(^ {26}(\S.*)$)");
    std::vector<Shown> rows;
    std::istringstream in(help);
    std::string line;
    while (std::getline(in, line) && line != "options:") {
    }
    std::smatch m;
    while (std::getline(in, line) && !line.empty()) {
        EXPECT_LE(line.size(), 79u) << line;
        if (std::regex_match(line, m, head)) {
            rows.push_back({m[1].length() ? m[1].str()[0] : char(0), m[2], m[3], m[4]});
        } else if (std::regex_match(line, m, more) && !rows.empty()) {
            rows.back().help += (rows.back().help.empty() ? "" : "\n") + m[1].str();
        } else {
            ADD_FAILURE() << "not an option line of --help: " << line;
        }
    }
    return rows;
}

// The rows of the manual's table under "| option | what it does |": the
// first cell's `-o`, `--output FILE`.
std::vector<Shown> manualRows(const std::string& path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::string line;
    while (std::getline(in, line) && line != "| option | what it does |") {
    }
    std::getline(in, line);  // |---|---|
    static const std::regex quoted("`([^`]*)`");
    std::vector<Shown> rows;
    while (std::getline(in, line) && line.rfind("| ", 0) == 0) {
        const std::string cell = line.substr(2, line.find(" | ") - 2);
        Shown s;
        for (std::sregex_iterator it(cell.begin(), cell.end(), quoted), end; it != end; ++it) {
            const std::string token = (*it)[1];
            if (token.rfind("--", 0) == 0) {
                const std::size_t space = token.find(' ');
                s.name = token.substr(2, space == std::string::npos ? space : space - 2);
                s.argument = space == std::string::npos ? "" : token.substr(space + 1);
            } else if (token.size() == 2 && token[0] == '-') {
                s.short_name = token[1];
            } else {
                ADD_FAILURE() << "not an option in the manual's table: " << token;
            }
        }
        rows.push_back(s);
    }
    return rows;
}

TEST(OptionTable, TheParserKnowsEveryRowByEachOfItsNames)
{
    std::set<std::string> names;
    std::set<char> shorts;
    for (const OptionRow& row : optionTable()) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_TRUE(names.insert(std::string(row.name)).second) << "named twice";
        if (row.short_name != 0) {
            EXPECT_TRUE(shorts.insert(row.short_name).second) << "short name given twice";
        }
        std::vector<std::string> spellings = {"--" + std::string(row.name)};
        if (row.short_name != 0)
            spellings.push_back(std::string("-") + row.short_name);
        for (const std::string& spelling : spellings) {
            // Without its value, an option that takes one says so; one that
            // takes none is accepted (it may then miss a node type).
            try {
                parseArgs({spelling});
                EXPECT_EQ(row.takes, Takes::Nothing) << spelling;
            } catch (const UsageError& e) {
                const std::string what = e.what();
                EXPECT_EQ(what.find("unknown option"), std::string::npos) << what;
                if (row.takes == Takes::Value) {
                    EXPECT_EQ(what, spelling + ": missing its value");
                }
            }
        }
    }
}

TEST(OptionTable, HelpShowsEveryRowInTheTablesOrder)
{
    EXPECT_EQ(helpRows(usageText()), tableRows(true));
}

TEST(OptionTable, TheManualsTableListsEveryRowInTheTablesOrder)
{
    EXPECT_EQ(manualRows(KXRUN_MANUAL), tableRows(false));
}

}  // namespace
}  // namespace kxrun
