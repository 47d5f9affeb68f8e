// What a node type says of itself (descriptions, sensible ranges, hard
// limits, its work), through the calls or through a description file
// beside the plug-in, and the shares of progress a host hears of between
// indices.
#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Plug-ins are loaded through the host, the registered type is looked up, and its parameter
// declarations, limits and work are compared with what the plug-in or its description file gave.
// The calls are tested on one plug-in shared by the process, whereas each file test loads a copy
// under a name of its own, because a type is registered only once. Progress is tested by expanding
// a node and adding up the shares its callbacks receive.
const kx::ParamDecl& decl(const kx::NodeType& t, const char* name)
{
    const int i = t.findParam(name);
    EXPECT_GE(i, 0) << name;
    // A missing name is already recorded as a failure above; falling back to index 0 still gives a
    // valid reference, so the remaining checks can run. With no parameters at all, at() throws.
    return t.params().at(std::size_t(i < 0 ? 0 : i));
}

// Both pieces must stand in the same line, so that the name from one message cannot be paired with
// the reason from another.
bool hasLine(const std::vector<std::string>& lines, const std::string& a, const std::string& b)
{
    for (const std::string& l : lines)
        if (l.find(a) != std::string::npos && l.find(b) != std::string::npos)
            return true;
    return false;
}

const kx::NodeType& describedType()
{
    // The static initializer loads and looks up once, on the first call. A null result is kept
    // too, so after a failed load each later call throws again without another attempt.
    static const kx::NodeType* const t = [] {
        kx::loadPlugins({KX_TEST_DESCRIBED_PLUGIN});
        return kx::findNodeType("described");
    }();
    if (t == nullptr)
        throw std::runtime_error("the described test plug-in did not load");
    return *t;
}

TEST(Describe, TheCallsAttachTextsRangesLimitsAndWorkAndRefuseWhatDoesNotFit)
{
    kxtest::Messages messages;
    // This load must come after messages starts capturing and before describedType(), which would
    // otherwise be the one to register the type and leave types_registered at 0 here.
    const kx::LoadResult r = kx::loadPlugins({KX_TEST_DESCRIBED_PLUGIN});
    const kx::NodeType& t = describedType();
    EXPECT_TRUE(r.errors.empty());
    EXPECT_TRUE(r.warnings.empty());

    const kx::ParamDecl& nodes = decl(t, "nodes");
    EXPECT_EQ(nodes.description, "output nodes");
    EXPECT_EQ(nodes.range, "1 to 100");
    ASSERT_TRUE(nodes.limits.has_value());
    EXPECT_EQ(nodes.limits->min, 0.0);
    // HUGE_VAL is infinity for a double: this parameter has a lower limit but no upper one.
    EXPECT_EQ(nodes.limits->max, HUGE_VAL);
    EXPECT_EQ(nodes.limits->why, "a negative count means nothing");
    const kx::ParamDecl& workers = decl(t, "workers");
    EXPECT_EQ(workers.description, "threads per node");
    // A text without a range is allowed, and the range then stays empty.
    EXPECT_EQ(workers.range, "");
    ASSERT_TRUE(workers.limits.has_value());
    EXPECT_EQ(workers.limits->max, 64.0);
    const kx::ParamDecl& size = decl(t, "size");
    EXPECT_EQ(size.description, "");
    ASSERT_TRUE(size.limits.has_value()) << "the upside-down limits must not replace these";
    EXPECT_EQ(size.limits->max, 10.0);
    EXPECT_FALSE(decl(t, "report").limits.has_value());
    EXPECT_FALSE(decl(t, "where").limits.has_value());
    ASSERT_TRUE(t.work().has_value());
    EXPECT_EQ(t.work()->unit, "threads");
    EXPECT_EQ(t.work()->factors, (std::vector<std::string>{"nodes", "workers"}));

    // Each refused call said why, naming the parameter; the load itself is
    // no failure. (Loaded once per process: the lines come with the first.)
    const std::vector<std::string> lines = messages.lines();
    // When another test in the same process loaded the plug-in first, the refusals were reported
    // then, and there is nothing to look for here.
    if (r.types_registered == 1) {
        EXPECT_TRUE(hasLine(lines, "\"nodes\"", "described already")) << messages.text();
        EXPECT_TRUE(hasLine(lines, "\"absent\"", "no parameter of that name")) << messages.text();
        EXPECT_TRUE(hasLine(lines, "\"report\"", "only int and float")) << messages.text();
        EXPECT_TRUE(hasLine(lines, "\"where\"", "only int and float")) << messages.text();
        EXPECT_TRUE(hasLine(lines, "\"size\"", "lower limit must not be above")) << messages.text();
        EXPECT_TRUE(hasLine(lines, "\"size\"", "no declared int parameter")) << messages.text();
        EXPECT_TRUE(hasLine(lines, "\"described\"", "measured already")) << messages.text();
        // Seven refused calls, one line each: an extra line would mean that the host also
        // complained about a call it should accept.
        EXPECT_EQ(lines.size(), 7u) << messages.text();
    }
}

TEST(Describe, ATypeThatSaysNothingShowsTypesAndDefaultsOnly)
{
    const kx::NodeType& t = kxtest::countingType();
    for (const kx::ParamDecl& d : t.params()) {
        EXPECT_EQ(d.description, "") << d.name;
        EXPECT_EQ(d.range, "") << d.name;
        EXPECT_FALSE(d.limits.has_value()) << d.name;
    }
    EXPECT_FALSE(t.work().has_value());
}

// Collects what the progress callbacks pass and notices whether two of them ever run at the same
// time. The mutex keeps the vector intact even if the host does overlap them, so that the test
// fails with a message instead of a data race.
struct Shares {
    std::mutex mutex;
    std::vector<double> seen;
    std::atomic<bool> overlapping{false};
    std::atomic<int> inside{0};
    void add(double share)
    {
        // fetch_add returns the count before the addition, so anything but 0 means another
        // callback has entered and not yet left. This has to happen outside the lock, since under
        // it the count could never pass one.
        if (inside.fetch_add(1) != 0)
            overlapping = true;
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(share);
        }
        inside.fetch_sub(1);
    }
    double sum()
    {
        double s = 0.0;
        for (double v : seen)
            s += v;
        return s;
    }
};

TEST(Describe, SharesOfAnIndexComeFromItsThreadsOrFromWhatThePlugInReports)
{
    const kx::NodeType& t = describedType();
    // The whole node, and a range of it as one part of a spread run expands:
    // its shares are counted among its own indices.
    struct Range {
        // The end index is exclusive, and -1 runs to the last index. With five nodes, {0, -1}
        // covers 5 indices and {2, 5} covers 2, 3 and 4, hence a count of 3.
        int first, end, count;
    };
    for (const Range range : {Range{0, -1, 5}, Range{2, 5, 3}}) {
        for (const bool report : {false, true}) {
            for (const int jobs : {1, 3}) {
                SCOPED_TRACE(std::string(report ? "reported" : "counted") + ", jobs " +
                             std::to_string(jobs) + ", from index " + std::to_string(range.first));
                kx::NodePtr node = kx::createNode(t.name());
                ASSERT_TRUE(node);
                node->setInt("nodes", 5);
                node->setInt("workers", 4);
                node->setBool("report", report);
                Shares shares;
                kx::ExpandOptions options;
                options.jobs = jobs;
                options.first_index = range.first;
                options.end_index = range.end;
                // Adding 0.0 puts the whole-index callback under the same overlap check as the
                // shares without changing the sum. It also marks these entries, which the loop
                // below skips.
                options.on_progress = [&shares](int, int) { shares.add(0.0); };
                options.on_share = [&shares, &range](double s, int total) {
                    // The total is the number of indices in the range, not in the node: 3 for the
                    // part that starts at index 2.
                    EXPECT_EQ(total, range.count);
                    shares.add(s);
                };
                const kx::ExpandResult r = kx::expand(*node, options);
                ASSERT_TRUE(r.ok) << r.error;
                EXPECT_TRUE(r.failures.empty());
                // Every index comes to one whole, never more; reports replace
                // the count of threads, in their own tenths.
                EXPECT_NEAR(shares.sum(), double(range.count), 1e-9);
                std::size_t shares_seen = 0;
                for (double s : shares.seen) {
                    if (s == 0.0)
                        continue;  // a whole index done
                    ++shares_seen;
                    EXPECT_GT(s, 0.0);
                    EXPECT_LE(s, 1.0);
                    if (report) {
                        EXPECT_NEAR(s, 0.1, 1e-9);
                    }
                }
                // With reports, each index gives exactly ten shares: 50 for the whole node, 30 for
                // the range of three. Without them, each of the 4 workers can give at most one
                // share, so an index brings between one and four: 5 to 20 for the whole node, 3 to
                // 12 for the range.
                const auto indices = std::size_t(range.count);
                if (report)
                    EXPECT_EQ(shares_seen, 10 * indices);
                else
                    EXPECT_GE(shares_seen, indices);
                EXPECT_LE(shares_seen, (report ? 10 : 4) * indices);
                EXPECT_FALSE(shares.overlapping) << "two callbacks ran at once";
            }
        }
    }
    // Outside an expansion a report goes nowhere, and harms nothing.
    KxReportProgress(1, 2);
    KxReportProgress(5, 0);
}

#if !defined(_WIN32)

// A copy of the plug-in whose type is named after its file, beside a
// description file of the test's own: every copy a type of its own.
struct DescribedCopy {
    std::string type;
    kx::LoadResult loaded;
    // Stays null if the type was not registered, so tests assert on it before using it.
    const kx::NodeType* registered = nullptr;
};

// Copies the plug-in into the folder, writes the description beside it with TYPE replaced by the
// copy's type name, and only then loads it, as the host looks for the description while loading.
// With write_description false no file is made at all, which is not the same as an empty one.
DescribedCopy loadCopy(const kxtest::TempFolder& folder, const std::string& description,
                       bool write_description = true)
{
    static int copies = 0;
    DescribedCopy c;
    // The counter makes the name new for each call in this process, giving for example
    // filed4711x1, then filed4711x2. A repeated name would find the type of an earlier copy.
    c.type = "filed" + std::to_string(getpid()) + "x" + std::to_string(++copies);
    const fs::path plugin = folder.path() / (c.type + ".so");
    fs::copy_file(KX_TEST_NAMED_BY_FILE_PLUGIN, plugin);
    if (write_description) {
        std::string text = description;
        // The search starts over from the front after each replacement. It ends because the new
        // name, made of lower-case letters and digits, never contains TYPE itself.
        for (std::size_t at = text.find("TYPE"); at != std::string::npos; at = text.find("TYPE"))
            text.replace(at, 4, c.type);
        folder.write(c.type + ".kxdesc", text);
    }
    c.loaded = kx::loadPlugins({plugin.string()});
    c.registered = kx::findNodeType(c.type);
    return c;
}

// Uses each kind of statement, with a comment and a blank line among them. The text after the
// parameter name, or after the two bounds, runs to the end of the line, spaces included. The bytes
// C3 A9 are one accented letter in UTF-8 and must pass, unlike control characters.
const char* const kGood = "# a comment\n"
                          "kxdesc 1\n"
                          "\n"
                          "type TYPE\n"
                          "work units nodes workers workers\n"
                          "text nodes how many nodes; with spaces, UTF-8 \xC3\xA9 and 'quotes'\n"
                          "range nodes 1 to gridsize\n"
                          "limits nodes 0 inf a negative count means nothing\n"
                          "limits workers -inf 64 at most 64\n"
                          "limits size 0.5 2.5 between\n"
                          "text report whether to report\n";

TEST(DescriptionFile, AWellFormedFileMeansWhatTheCallsMean)
{
    kxtest::TempFolder folder;
    kxtest::Messages messages;
    const DescribedCopy c = loadCopy(folder, kGood);
    ASSERT_NE(c.registered, nullptr) << messages.text();
    EXPECT_TRUE(c.loaded.warnings.empty()) << messages.text();
    // Not only no warnings: a well-formed file must cause no message of any kind.
    EXPECT_EQ(messages.text(), "");
    const kx::ParamDecl& nodes = decl(*c.registered, "nodes");
    EXPECT_EQ(nodes.description, "how many nodes; with spaces, UTF-8 \xC3\xA9 and 'quotes'");
    EXPECT_EQ(nodes.range, "1 to gridsize");
    ASSERT_TRUE(nodes.limits.has_value());
    EXPECT_EQ(nodes.limits->min, 0.0);
    EXPECT_EQ(nodes.limits->max, HUGE_VAL);
    EXPECT_EQ(nodes.limits->why, "a negative count means nothing");
    const kx::ParamDecl& workers = decl(*c.registered, "workers");
    ASSERT_TRUE(workers.limits.has_value());
    // An infinite bound written in the file becomes the same value that an open side has when set
    // through the calls.
    EXPECT_EQ(workers.limits->min, -HUGE_VAL);
    EXPECT_EQ(workers.limits->max, 64.0);
    const kx::ParamDecl& size = decl(*c.registered, "size");
    ASSERT_TRUE(size.limits.has_value());
    EXPECT_EQ(size.limits->min, 0.5);
    EXPECT_EQ(size.limits->max, 2.5);
    EXPECT_EQ(decl(*c.registered, "report").range, "");
    // A factor named twice is kept twice and in order, not merged into one.
    ASSERT_TRUE(c.registered->work().has_value());
    EXPECT_EQ(c.registered->work()->factors,
              (std::vector<std::string>{"nodes", "workers", "workers"}));
}

TEST(DescriptionFile, AMissingFileIsNoFault)
{
    kxtest::TempFolder folder;
    kxtest::Messages messages;
    const DescribedCopy c = loadCopy(folder, "", false);
    ASSERT_NE(c.registered, nullptr);
    EXPECT_EQ(messages.text(), "");
    EXPECT_EQ(decl(*c.registered, "nodes").description, "");
}

struct BadFile {
    const char* what;
    // A std::string, not a char pointer, since one case holds a NUL byte that would end a C string
    // early.
    std::string text;
    const char* warning;  // after "FILE"
};

TEST(DescriptionFile, AMalformedFileIsNamedWithItsLineAndTheTypeStillLoadsUndescribed)
{
    const std::string head = "kxdesc 1\ntype TYPE\n";
    const BadFile cases[] = {
        {"no header", "type TYPE\ntext nodes n\n", ":1: the first statement must be 'kxdesc 1'"},
        {"another version", "kxdesc 2\n", ":1: the first statement must be 'kxdesc 1'"},
        {"empty", "", ": it is empty"},
        {"unknown statement", head + "colour nodes red\n", ":3: unknown statement 'colour'"},
        {"two spaces", head + "text nodes  n\n", ":3: fields are separated by exactly one"},
        {"trailing space", head + "text nodes n \n", ":3: fields are separated by exactly one"},
        {"a tab", head + "text\tnodes n\n", ":3: holds a control character"},
        {"CRLF", "kxdesc 1\r\n", ":1: holds a control character"},
        {"a NUL", head + "text nodes a" + std::string(1, '\0') + "b\n", ":3: holds a control"},
        {"an escape", head + "text nodes \x1b[31mred\n", ":3: holds a control character"},
        {"no text", head + "text nodes\n", ":3: 'text' needs a text"},
        {"a bound that is no number", head + "limits nodes abc inf why\n", ":3: 'limits' needs"},
        {"a bound with junk", head + "limits nodes 1x inf why\n", ":3: 'limits' needs"},
        {"nan", head + "limits nodes nan inf why\n", ":3: 'limits' needs"},
        {"upside down", head + "limits nodes 5 1 why\n", ":3: the lower limit is above"},
        {"no reason", head + "limits nodes 0 inf\n", ":3: 'limits' needs a reason"},
        {"before a type", "kxdesc 1\ntext nodes n\n", ":2: a 'type' statement must come"},
        {"a type twice", head + "type TYPE\n", ":3: node type"},
        {"an undeclared parameter", head + "text absent n\n", ":3: node type"},
        {"limits of a bool", head + "limits report 0 1 why\n", ":3: 'report' is a bool"},
        {"a range before its text", head + "range nodes 1 to 2\n", ":3: a range needs"},
        {"a text twice", head + "text nodes a\ntext nodes b\n", ":4: 'text' is given twice"},
        {"work of a float", head + "work units size\n", ":3: 'size' is no int parameter"},
        {"work without factors", head + "work units\n", ":3: 'work' needs"},
        {"a line too long", head + "text nodes " + std::string(1100, 'a') + "\n",
         ":3: longer than 1024 bytes"},
        {"a file too long", head + std::string(70000, '#'), ": longer than 65536 bytes"},
    };
    for (const BadFile& b : cases) {
        SCOPED_TRACE(b.what);
        kxtest::TempFolder folder;
        kxtest::Messages messages;
        const DescribedCopy c = loadCopy(folder, b.text);
        ASSERT_NE(c.registered, nullptr) << messages.text();
        // Exactly one warning per file, even where more than one thing could be said about it.
        ASSERT_EQ(c.loaded.warnings.size(), 1u) << messages.text();
        const std::string& w = c.loaded.warnings.front();
        const std::string file = (folder.path() / (c.type + ".kxdesc")).string();
        // rfind with position 0 tries only the start of the string, so the warning must begin with
        // the file's path, directly followed by the line number and reason.
        EXPECT_EQ(w.rfind(file + b.warning, 0), 0u) << w;
        EXPECT_NE(w.find("types and defaults only"), std::string::npos) << w;
        EXPECT_EQ(w.find('\n'), std::string::npos) << w;
        for (const kx::ParamDecl& d : c.registered->params()) {
            EXPECT_EQ(d.description, "") << d.name;
            EXPECT_FALSE(d.limits.has_value()) << d.name;
        }
        EXPECT_FALSE(c.registered->work().has_value());
    }
}

TEST(DescriptionFile, AnEndlessOrOddFileIsRefusedQuicklyAndAMisspeltTypeIsNamed)
{
    kxtest::TempFolder folder;
    kxtest::Messages messages;
    // Whatever the type is named, the copy's description is at its stem.
    static int n = 0;
    const std::string stem = "odd" + std::to_string(getpid()) + "x" + std::to_string(++n);
    // /dev/zero never reaches an end, so a host that read until end of file would hang here. The
    // expected refusal names the kind of file, not its length.
    fs::create_symlink("/dev/zero", folder.path() / (stem + ".kxdesc"));
    fs::copy_file(KX_TEST_NAMED_BY_FILE_PLUGIN, folder.path() / (stem + ".so"));
    const auto t0 = std::chrono::steady_clock::now();
    kx::LoadResult r = kx::loadPlugins({(folder.path() / (stem + ".so")).string()});
    // The bound is far above what a load should take; it only tells a prompt refusal from a long
    // read.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
    ASSERT_EQ(r.warnings.size(), 1u) << messages.text();
    EXPECT_NE(r.warnings[0].find(": not a regular file"), std::string::npos) << r.warnings[0];
    // As with a malformed file, the type itself must still be registered, under the file's stem.
    EXPECT_NE(kx::findNodeType(stem), nullptr);

    const std::string regular = "reg" + std::to_string(getpid()) + "x" + std::to_string(n);
    folder.write("zeros", std::string(200000, '\0'));
    // A link to a regular file is followed, not refused for being a link: the warning is about
    // length, as 200000 bytes exceed the limit of 65536.
    fs::create_symlink(folder.path() / "zeros", folder.path() / (regular + ".kxdesc"));
    fs::copy_file(KX_TEST_NAMED_BY_FILE_PLUGIN, folder.path() / (regular + ".so"));
    r = kx::loadPlugins({(folder.path() / (regular + ".so")).string()});
    ASSERT_EQ(r.warnings.size(), 1u) << messages.text();
    EXPECT_NE(r.warnings[0].find("longer than 65536 bytes"), std::string::npos) << r.warnings[0];

    const DescribedCopy c = loadCopy(folder, "kxdesc 1\ntype TYPE\ntype TYPEo\ntext nodes n\n");
    ASSERT_NE(c.registered, nullptr);
    ASSERT_EQ(c.loaded.warnings.size(), 1u) << messages.text();
    EXPECT_NE(
        c.loaded.warnings[0].find(":3: the plug-in provides no node type \"" + c.type + "o\""),
        std::string::npos)
        << c.loaded.warnings[0];
}

#endif

}  // namespace
