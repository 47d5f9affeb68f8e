// Plug-in loading: what a good plug-in registers, and one clear error line
// for every file that cannot be loaded.
#include "counting_params.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
const std::string kSuffix = ".dll";
const std::string kOwnName = "kx.dll";
#elif defined(__APPLE__)
const std::string kSuffix = ".dylib";
const std::string kOwnName = "libkx.dylib";
#else
const std::string kSuffix = ".so";
const std::string kOwnName = "libkx.so";
#endif

// Compares what the two paths lead to on disk, not their spelling, so a link or a "." in one of
// them makes no difference. With the error_code overload a missing file gives false instead of an
// exception, which the caller sees as a plain failed check.
bool samePath(const std::string& a, const fs::path& b)
{
    std::error_code ec;
    return fs::equivalent(fs::path(a), b, ec);
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int countOf(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(Loader, RegistersThePluginsTypeWithItsDeclarationsInOrder)
{
    // The result is not looked at: in a process that has loaded the plug-in before, this call
    // registers nothing. The lookup on the next line is what shows that the type is there.
    kx::loadPlugins({KX_TEST_COUNTING_PLUGIN});
    const kx::NodeType* t = kx::findNodeType("counting");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind(), KX_NODE_PROCEDURAL);
    EXPECT_EQ(t->version(), KX_VERSION);
    EXPECT_TRUE(samePath(t->source(), KX_TEST_COUNTING_PLUGIN)) << t->source();
    EXPECT_NE(t->proceduralMethods(), nullptr);

    const std::vector<kx::ParamDecl>& p = t->params();
    // An ASSERT, because the lines below index the list directly. The expected order is that of
    // the calls in the plug-in's countingParameters.
    ASSERT_EQ(p.size(), 6u);
    EXPECT_EQ(p[0].name, counting::kCount);
    // Asking std::get for another type than the one held throws, so a default of the wrong type
    // ends the test here, before the loop over the types is reached.
    EXPECT_EQ(std::get<std::int32_t>(p[0].default_value), counting::kCountDefault);
    EXPECT_EQ(p[1].name, counting::kNullEvery);
    EXPECT_EQ(std::get<std::int32_t>(p[1].default_value), counting::kNullEveryDefault);
    EXPECT_EQ(p[2].name, counting::kFailInit);
    EXPECT_EQ(std::get<bool>(p[2].default_value), counting::kFailInitDefault);
    EXPECT_EQ(p[3].name, counting::kOrigin);
    const KtVector origin = std::get<KtVector>(p[3].default_value);
    EXPECT_EQ(origin.x, counting::kOriginDefault.x);
    EXPECT_EQ(origin.y, counting::kOriginDefault.y);
    EXPECT_EQ(origin.z, counting::kOriginDefault.z);
    EXPECT_EQ(p[4].name, counting::kSpacing);
    EXPECT_EQ(std::get<float>(p[4].default_value), counting::kSpacingDefault);
    // Covers the first five declarations only; the sixth, counting::kFault, is just counted by the
    // size check above.
    const std::vector<kx::ParamType> types = {kx::ParamType::Int, kx::ParamType::Int,
                                              kx::ParamType::Bool, kx::ParamType::Vector,
                                              kx::ParamType::Float};
    for (std::size_t i = 0; i < types.size(); ++i)
        EXPECT_EQ(p[i].type, types[i]) << p[i].name;
    // The result is the position in the declaration list, so the fourth parameter gives 3. Zero is
    // a valid answer, and -1 alone means "not declared".
    EXPECT_EQ(t->findParam(counting::kOrigin), 3);
    EXPECT_EQ(t->findParam("absent"), -1);
}

TEST(Loader, BuiltInPointsTypeComesFirst)
{
    // Makes sure that a plug-in's type is registered as well; otherwise "points" could be first
    // merely by being alone.
    kxtest::countingType();
    const std::vector<const kx::NodeType*> all = kx::nodeTypes();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front()->name(), "points");
    EXPECT_EQ(all.front()->kind(), KX_NODE_SHAPE);
    EXPECT_EQ(all.front()->proceduralMethods(), nullptr);
    for (const char* name : {"points", "radius", "mode", "step_size"})
        EXPECT_GE(all.front()->findParam(name), 0) << name;
}

TEST(Loader, LoadingTheSameFileAgainRegistersNothingAndIsNoError)
{
    kx::loadPlugins({KX_TEST_COUNTING_PLUGIN});
    // Counted after the first load, so the comparison holds whether or not an earlier test had
    // loaded the plug-in.
    const std::size_t types = kx::nodeTypes().size();
    // Another spelling of the same file is still the same file.
    const fs::path file(KX_TEST_COUNTING_PLUGIN);
    // Puts a "." before the file name: "/x/p.so" becomes "/x/./p.so". A loader that compared path
    // texts would take this for a new file.
    const std::string respelled = (file.parent_path() / "." / file.filename()).string();
    const kx::LoadResult again = kx::loadPlugins({KX_TEST_COUNTING_PLUGIN, respelled});
    EXPECT_EQ(again.types_registered, 0);
    EXPECT_TRUE(again.errors.empty());
    EXPECT_EQ(kx::nodeTypes().size(), types);
}

struct BadFile {
    const char* label;
    // A function rather than a path, because the folder it may write into is created anew for each
    // case. The cases that use a built plug-in ignore the folder.
    std::function<fs::path(const kxtest::TempFolder&)> file;
    const char* reason;  // a part of the error line
};

TEST(Loader, EachFileThatCannotBeLoadedGivesOneLineNamingFileAndReason)
{
    // The duplicate case needs "counting" registered first.
    kxtest::countingType();
    const std::vector<BadFile> cases = {
        {"not a library",
         [](const kxtest::TempFolder& f) { return f.write("garbage" + kSuffix, "not a library"); },
         "not loaded"},
        {"no NodeLoader",
         [](const kxtest::TempFolder&) { return fs::path(KX_TEST_NO_LOADER_PLUGIN); },
         "exports no NodeLoader"},
        {"another major version",
         [](const kxtest::TempFolder&) { return fs::path(KX_TEST_OLD_MAJOR_PLUGIN); },
         "5.0.0.0 (major 5)"},
        {"a type name taken already",
         [](const kxtest::TempFolder&) { return fs::path(KX_TEST_DUPLICATE_PLUGIN); },
         "\"counting\" is registered already"},
        {"no such file",
         [](const kxtest::TempFolder& f) { return f.path() / ("missing" + kSuffix); },
         "no such file"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.label);
        // Lives until the end of the case, so a file written into it still exists while the loader
        // tries it.
        kxtest::TempFolder folder;
        const fs::path file = c.file(folder);
        const std::size_t types = kx::nodeTypes().size();

        // Created after the file is in place and just before the load, so it collects only what
        // this load reports.
        kxtest::Messages messages;
        const kx::LoadResult r = kx::loadPlugins({file.string()});
        const std::string err = messages.text();

        EXPECT_EQ(r.types_registered, 0);
        EXPECT_EQ(kx::nodeTypes().size(), types);
        // Stops here if the count is wrong, since errors[0] is read next.
        ASSERT_EQ(r.errors.size(), 1u) << err;
        EXPECT_NE(r.errors[0].find(file.filename().string()), std::string::npos) << r.errors[0];
        EXPECT_NE(r.errors[0].find(c.reason), std::string::npos) << r.errors[0];
        // Messages::text() adds one newline per message. A count of 1 thus proves both that there
        // was a single message and that its text has no line break inside.
        EXPECT_EQ(countOf(err, "\n"), 1) << err;
        // The same error must reach the caller in the result and the message handler as a line.
        EXPECT_NE(err.find(r.errors[0]), std::string::npos) << err;
    }
    EXPECT_EQ(kx::findNodeType("counting_v5"), nullptr);
}

// Links to the built plug-ins rather than copies: a copy would be another
// file, whose types clash with the first copy's when the test is repeated in
// one process; a link is the same file, seen again.
void placeInto(const fs::path& plugin, const fs::path& where)
{
    // Where links cannot be made, the error code leads to a copy instead of an exception. The copy
    // has no error code, so if that fails too, it throws and ends the test.
    std::error_code ec;
    fs::create_symlink(plugin, where, ec);
    if (ec)
        fs::copy_file(plugin, where);
}

TEST(Loader, FolderLoadsItsLibrariesInNameOrderAndGoesOnAfterAFailure)
{
    kxtest::TempFolder folder;
    // The prefixes a_ to d_ fix the name order, whatever order the files are created in. The good
    // library stands between two bad ones, so it loads only if the loader goes on after a failure,
    // and c_old is reported only if it goes on after a success.
    placeInto(KX_TEST_PAIR_PLUGIN, folder.path() / ("b_pair" + kSuffix));
    placeInto(KX_TEST_OLD_MAJOR_PLUGIN, folder.path() / ("c_old" + kSuffix));
    folder.write("a_garbage" + kSuffix, "not a library");
    folder.write("notes.txt", "no library suffix: not looked at");
    folder.write(kOwnName, "the host library itself is never loaded as a plug-in");
    // A folder whose name ends like a library. It must be passed over without an error, as the
    // count of two below shows.
    fs::create_directory(folder.path() / ("d_folder" + kSuffix));
    // The registry lasts as long as the process, so when the test is repeated the pair is known
    // already and the load adds nothing.
    const bool seen_before = kx::findNodeType("pair_a") != nullptr;

    kxtest::Messages messages;
    const kx::LoadResult r = kx::loadPlugins({folder.path().string()});
    const std::string err = messages.text();

    EXPECT_EQ(r.types_registered, seen_before ? 0 : 2);
    // Exactly the garbage file and the old plug-in. An error for the text file, the host's own
    // name or the folder would raise the count.
    ASSERT_EQ(r.errors.size(), 2u) << err;
    // The errors come in the order of the file names, not in the order in which the files were
    // placed.
    EXPECT_NE(r.errors[0].find("a_garbage"), std::string::npos) << r.errors[0];
    EXPECT_NE(r.errors[1].find("c_old"), std::string::npos) << r.errors[1];

    const kx::NodeType* a = kx::findNodeType("pair_a");
    const kx::NodeType* b = kx::findNodeType("pair_b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The source keeps the name under which the file was found, not the name of the link's target.
    // On a repeated run the folder is another one, but the file name is the same, so only that is
    // compared.
    EXPECT_EQ(fs::path(a->source()).filename(), "b_pair" + kSuffix) << a->source();
    const std::vector<const kx::NodeType*> all = kx::nodeTypes();
    // Compares positions in the registry: both types come from one library, and pair_a must stand
    // before pair_b.
    EXPECT_LT(std::find(all.begin(), all.end(), a), std::find(all.begin(), all.end(), b));
}

}  // namespace
