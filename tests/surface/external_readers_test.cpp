// The outputs read by tools we did not write: Open3D (Debian's python3),
// admesh, vdb_print and pyopenvdb. A test skips, naming the tool, only where
// the tool is missing.
#include "fixtures.hpp"
#include "level_set.hpp"
#include "mesh_encode.hpp"
#include "shell.hpp"
#include "vdb_encode.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace surface = kxrun::surface;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    int code = -1;
    std::string out;
};

Outcome run(const std::string& command, const fs::path& dir)
{
    const fs::path log = dir / "log.txt";
    Outcome r;
    const int status = std::system((command + " >" + log.string() + " 2>&1").c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    r.out = text.str();
    return r;
}

bool have(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// One irregular cluster written in every surface format, once per test run;
// small, since Open3D's watertight check tests every pair of triangles.
class ExternalReaders : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = fs::temp_directory_path() / ("kxrun-surface-readers-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        static const std::vector<KtVector> points = surface_test::scatter(800, 1.2f, 21);
        const kxrun::PointCloud cloud = surface_test::blocks(points, 0.05f, 700);
        surface::LevelSetBuilder builder;
        for (const auto& b : cloud)
            builder.add(b);
        const auto grid = builder.finish();
        const surface::Mesh mesh = surface::meshSurface(*grid);
        const auto normals = surface::surfaceNormals(*grid, points.data(), points.size());
        std::string error;
        write("a.obj", [&](std::FILE* f) { return surface::writeObj(f, mesh); });
        write("a.stl", [&](std::FILE* f) { return surface::writeStl(f, mesh); });
        write("a.vdb",
              [&](std::FILE* f) { return surface::writeVdb(f, *grid, cloud, normals, error); });
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    template <typename Write>
    static void write(const char* name, Write w)
    {
        std::FILE* f = std::fopen((dir_ / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(w(f));
        ASSERT_EQ(std::fclose(f), 0);
    }
    static std::string path(const char* name) { return (dir_ / name).string(); }
    // check_outputs.py's verdict on the outputs through `reader`, under
    // Debian's interpreter; 77, as the script gives for a reader that is
    // not installed, when the interpreter itself is not.
    static Outcome check(const std::string& reader, const std::string& files)
    {
        if (!fs::exists(SYSTEM_PYTHON))
            return Outcome{77, std::string(SYSTEM_PYTHON) + " is not installed"};
        return run(std::string(SYSTEM_PYTHON) + " " + SURFACE_TEST_DIR + "/check_outputs.py " +
                       reader + " " + files,
                   dir_);
    }

    static fs::path dir_;
};

fs::path ExternalReaders::dir_;

}  // namespace

TEST_F(ExternalReaders, Open3dFindsTheMeshesClosedAndManifold)
{
    const Outcome r = check("open3d", path("a.obj") + " " + path("a.stl"));
    if (r.code == 77)
        GTEST_SKIP() << "Open3D is not installed for " << SYSTEM_PYTHON << " (python3-open3d)";
    EXPECT_EQ(r.code, 0) << r.out;
}

TEST_F(ExternalReaders, AdmeshFindsNothingToFix)
{
    if (!have("admesh"))
        GTEST_SKIP() << "admesh is not installed";
    const Outcome r = run("admesh " + path("a.stl"), dir_);
    ASSERT_EQ(r.code, 0) << r.out;
    // admesh's summary names each kind of repair with the number it made.
    for (const char* line : {"Degenerate facets", "Edges fixed", "Facets removed", "Facets added",
                             "Facets reversed", "Backwards edges", "Normals fixed"}) {
        const auto at = r.out.find(line);
        ASSERT_NE(at, std::string::npos) << line << " missing in\n" << r.out;
        const auto colon = r.out.find(':', at);
        EXPECT_EQ(std::atoi(r.out.c_str() + colon + 1), 0) << line << "\n" << r.out;
    }
}

TEST_F(ExternalReaders, VdbPrintListsBothGrids)
{
    if (!have("vdb_print"))
        GTEST_SKIP() << "vdb_print is not installed (libopenvdb-tools)";
    const Outcome r = run("vdb_print -l " + path("a.vdb"), dir_);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("surface"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("points"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("level set"), std::string::npos) << r.out;
    // The points grid with its point count (vdb_print names the tree type).
    EXPECT_NE(r.out.find("ptdataidx32"), std::string::npos) << r.out;
}

TEST_F(ExternalReaders, PyopenvdbReadsTheLevelSet)
{
    const Outcome r = check("openvdb", path("a.vdb"));
    if (r.code == 77)
        GTEST_SKIP() << "pyopenvdb is not installed for " << SYSTEM_PYTHON << " (python3-openvdb)";
    EXPECT_EQ(r.code, 0) << r.out;
}
