// kxrun built without the surface library: it says so, and refuses what
// would need it before doing any work.
#include "kxrun_exe.hpp"
#include "text_lines.hpp"
#include "writers/formats.hpp"

#include <gtest/gtest.h>

namespace {

using kxrun_test::kxrun;
using kxrun_test::TestDir;

TEST(KxrunWithoutSurface, NamesTheMissingLibraryAndWritesNothing)
{
    TestDir dir;
    const kxrun_test::Outcome version = kxrun({"--version"}, dir);
    EXPECT_NE(version.out.find("writes " + kxrun::writableExtensions() + ")"), std::string::npos)
        << version.out;
    const kxrun_test::Outcome help = kxrun({"--help"}, dir);
    EXPECT_NE(help.out.find("(not in this build, which was made without OpenVDB)"),
              std::string::npos)
        << help.out;
    // Every format of the table that this build lacks, and the options
    // that need the surface.
    std::vector<std::vector<std::string>> refused{
        {"-o", dir.file("a.STL")},
        {"--shell", "-o", dir.file("a.ply")},
        {"--normals", "-o", dir.file("a.ply")},
    };
    for (const kxrun::OutputFormat& f : kxrun::outputFormats()) {
        if (f.make == nullptr)
            refused.push_back({"-o", dir.file("a" + std::string(f.extension))});
    }
    ASSERT_GT(refused.size(), 3u) << "every format is in this build";
    for (std::vector<std::string> args : refused) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        args.insert(args.begin(), {"mandelbulb", "gridsize=20", "--preview", dir.file("a.png")});
        const kxrun_test::Outcome run = kxrun(args, dir);
        EXPECT_EQ(run.exit_code, 2);
        const std::vector<std::string> err = kxrun_test::lines(run.err);
        ASSERT_EQ(err.size(), 1u) << run.err;
        EXPECT_NE(err[0].find("built without OpenVDB"), std::string::npos) << err[0];
        EXPECT_TRUE(dir.entries().empty());
    }
}

}  // namespace
