// kxrun's surface outputs end to end: the real binary and plug-in, small
// grids, the files read back by us and by readers we did not write.
#include "files.hpp"
#include "io/png_io.hpp"
#include "kxrun_exe.hpp"
#include "ply_reader.hpp"
#include "preview/preview.hpp"
#include "text_lines.hpp"
#include "writers/formats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

using kxrun_test::kxrun;
using kxrun_test::lines;
using kxrun_test::Outcome;
using kxrun_test::PlyCloud;
using kxrun_test::runProcess;
using kxrun_test::slurp;
using kxrun_test::TestDir;

namespace fs = std::filesystem;

// Grid setting for the runs whose checks do not depend on size. Tests that measure facets, spheres
// or pixels of the default node leave it out, since their thresholds are set for the default grid.
const std::string kSmall = "gridsize=40";

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. A failed read
// therefore fails the test but does not stop it: the caller goes on with whatever the reader left
// in the cloud, and has to assert on the count or the properties itself before relying on them.
PlyCloud readOrFail(const std::string& path)
{
    PlyCloud cloud;
    std::string error;
    EXPECT_TRUE(kxrun_test::readPly(path, cloud, error)) << error;
    return cloud;
}

// The values lie point after point, one float per property, so with ten properties the radius
// (property 3) of point 2 is at 2 * 10 + 3 = 23. Callers pass fixed column numbers: 0 to 2 for the
// centre, 3 for the radius and, in files written with --normals, 4 to 6 for the normal. Both
// indices must be in range.
float at(const PlyCloud& c, std::size_t point, std::size_t property)
{
    return c.values[point * c.properties.size() + property];
}

// Every format of the table, so that a new one cannot escape; and the
// preview, which is no -o format.
TEST(KxrunSurface, EveryFormatIsTheSameBytesWhateverTheJobs)
{
    std::vector<std::string> files;
    for (const kxrun::OutputFormat& f : kxrun::outputFormats()) {
        ASSERT_NE(f.make, nullptr) << f.extension << " is not in the surface build";
        // kxrun picks the format by how the file name ends, so the table's own extension is enough
        // to ask for each one.
        files.push_back("a" + std::string(f.extension));
    }
    // The loop below recognises the preview by this exact name and passes it with --preview
    // instead of -o, so no format of the table may produce the same name.
    files.push_back("a.png");
    // The bytes from the --jobs 1 run, in the order of `files`; the second run is compared with
    // them index by index.
    std::vector<std::string> first;
    for (const char* jobs : {"1", "7"}) {
        TestDir dir(jobs);
        std::vector<std::string> args{"-q",     "mandelbulb", kSmall,   "--shell",
                                      "--jobs", jobs,         "--size", "200x200"};
        for (const std::string& file : files) {
            args.push_back(file == "a.png" ? "--preview" : "-o");
            args.push_back(dir.file(file));
        }
        const Outcome run = kxrun(args, dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string bytes = slurp(dir.file(files[i]));
            ASSERT_FALSE(bytes.empty()) << files[i];
            // In the first run the list is still growing, so each file is stored; once it is as
            // long as `files`, the second run compares. With three files the sizes seen are 0, 1,
            // 2 and then 3. This relies on the fatal ASSERTs above ending the test before a file
            // can be skipped. The comparison is made inside EXPECT_TRUE so that a failure does not
            // print whole binary files.
            if (first.size() < files.size())
                first.push_back(bytes);
            else
                EXPECT_TRUE(bytes == first[i]) << files[i] << " differs with --jobs " << jobs;
        }
    }
}

// Reads the facet count a binary STL states: 80 bytes of header, then a little-endian 32-bit
// count, copied as it stands and so read correctly on a little-endian machine. A file shorter than
// 84 bytes gives 0, which fails the lower bounds the callers set. The count is taken from the
// file's word, not worked out from its length.
std::uint32_t stlFacets(const std::string& path)
{
    const std::string bytes = slurp(path);
    std::uint32_t n = 0;
    if (bytes.size() >= 84)
        std::memcpy(&n, bytes.data() + 80, 4);
    return n;
}

// At default settings the default node's mesh is light enough to share:
// smoothed, merged where flat and without specks, within a million
// triangles; without any of that it has more than three million.
TEST(KxrunSurface, TheDefaultNodesMeshIsLightAndWithoutSpecks)
{
    TestDir dir;
    // Run without -q, because the count of dropped parts is looked for on standard error below.
    const Outcome run = kxrun({"mandelbulb", "-o", dir.file("a.stl")}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::uint32_t facets = stlFacets(dir.file("a.stl"));
    // The lower bound keeps an empty or nearly empty mesh from passing as a light one.
    EXPECT_GT(facets, 100000u);
    EXPECT_LE(facets, 1000000u);
    EXPECT_NE(run.err.find(" loose parts of the mesh dropped by --min-part"), std::string::npos)
        << run.err;

    // The same node with all three reductions turned off. Its count shows that the small mesh
    // above comes from them and not from a coarse grid.
    const Outcome raw = kxrun({"-q", "mandelbulb", "--smooth", "0", "--adaptivity", "0",
                               "--min-part", "0", "-o", dir.file("raw.stl")},
                              dir);
    ASSERT_EQ(raw.exit_code, 0) << raw.err;
    EXPECT_GT(stlFacets(dir.file("raw.stl")), 3000000u);
}

// Pixels whose colour differs by more than `tolerance` in any channel.
std::size_t visiblyDifferent(const kxrun::Image& a, const kxrun::Image& b, int tolerance)
{
    std::size_t n = 0;
    // Steps by whole pixels of three bytes. `b` is indexed by the length of `a`, so the caller
    // must have checked that both images are the same size.
    for (std::size_t p = 0; p + 2 < a.rgb.size(); p += 3) {
        for (std::size_t c = 0; c < 3; ++c) {
            // The bound itself is still tolerated: with a tolerance of 8, channels 100 and 108
            // count as equal and 100 and 109 do not. With 0, any change counts.
            if (std::abs(int(a.rgb[p + c]) - int(b.rgb[p + c])) > tolerance) {
                ++n;
                // One channel is enough; going on would count the same pixel up to three times.
                break;
            }
        }
    }
    return n;
}

// The default node at the preview's default size, as the manual measures it.
TEST(KxrunSurface, ShellDropsHiddenSpheresWithoutChangingThePicture)
{
    TestDir dir;
    const Outcome full = kxrun(
        {"-q", "mandelbulb", "-o", dir.file("full.ply"), "--preview", dir.file("full.png")}, dir);
    ASSERT_EQ(full.exit_code, 0) << full.err;
    // Not quiet: the summary line says how many spheres were kept.
    const Outcome shell = kxrun(
        {"mandelbulb", "--shell", "-o", dir.file("shell.ply"), "--preview", dir.file("shell.png")},
        dir);
    ASSERT_EQ(shell.exit_code, 0) << shell.err;

    const PlyCloud all = readOrFail(dir.file("full.ply"));
    const PlyCloud kept = readOrFail(dir.file("shell.ply"));
    // Something was hidden, and what is kept is the full run's spheres in
    // their order.
    ASSERT_GT(kept.vertex_count, 0u);
    // At least about a tenth must go, or a --shell that keeps everything would pass the picture
    // comparison trivially. Of 1000 spheres, at most 899 may be kept.
    ASSERT_LT(kept.vertex_count, all.vertex_count * 9 / 10);
    // Walks both clouds once, moving `j` on when the full run's sphere is the next kept one. For A
    // B C D and kept A C, `j` goes to 1 at A, waits at B and reaches 2 at C. For kept C A it stops
    // at 1, since A has already gone by, and the check below fails. The centres are compared
    // exactly, so a sphere that moved even slightly does not match.
    std::size_t j = 0;
    for (std::size_t i = 0; i < all.vertex_count && j < kept.vertex_count; ++i) {
        if (at(all, i, 0) == at(kept, j, 0) && at(all, i, 1) == at(kept, j, 1) &&
            at(all, i, 2) == at(kept, j, 2))
            ++j;
    }
    EXPECT_EQ(j, kept.vertex_count) << "a kept sphere is not one of the full run's, in order";
    // The comma and space before the number stop a longer number that merely ends in the same
    // digits from matching.
    EXPECT_NE(shell.err.find(", " + std::to_string(kept.vertex_count) + " spheres kept by --shell"),
              std::string::npos)
        << shell.err;
    EXPECT_EQ(full.err.find("kept by --shell"), std::string::npos) << full.err;

    kxrun::Image a, b;
    std::string error;
    ASSERT_TRUE(kxrun::readPngFile(dir.file("full.png"), a, error)) << error;
    ASSERT_TRUE(kxrun::readPngFile(dir.file("shell.png"), b, error)) << error;
    // Has to be fatal: the pixel count below reads the second image at the first one's indices.
    ASSERT_EQ(a.rgb.size(), b.rgb.size());
    const std::size_t pixels = a.rgb.size() / 3;
    const std::size_t changed = visiblyDifferent(a, b, 0), visibly = visiblyDifferent(a, b, 8);
    // The manual's tolerance for --shell: one in ten thousand.
    EXPECT_LE(changed, pixels / 10000);
    // The division rounds down, so an image of 2,000,000 pixels may have 200 such pixels and one
    // of fewer than 10,000 may have none.
    EXPECT_LE(visibly, pixels / 10000);
    std::cout << "[ preview  ] " << changed << " of " << pixels << " pixels differ, " << visibly
              << " by more than 8 of 255\n";
}

// Whether `p` lies outside every sphere of `c`.
bool outsideAll(const PlyCloud& c, float px, float py, float pz)
{
    // Compares squared distances, which spares the root; a point exactly on a sphere counts as
    // outside. The scan is linear and the normals test calls it twice per surfaced point, so the
    // time grows with the square of the cloud, which the small grid keeps bearable.
    for (std::size_t i = 0; i < c.vertex_count; ++i) {
        const float dx = px - at(c, i, 0), dy = py - at(c, i, 1), dz = pz - at(c, i, 2);
        const float r = at(c, i, 3);
        if (dx * dx + dy * dy + dz * dz < r * r)
            return false;
    }
    return true;
}

TEST(KxrunSurface, PlyNormalsAreOutwardUnitVectorsOnlyWhereTheSurfaceIsBuilt)
{
    TestDir dir;
    const Outcome plain = kxrun({"-q", "mandelbulb", kSmall, "-o", dir.file("plain.ply")}, dir);
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(readOrFail(dir.file("plain.ply")).properties,
              (std::vector<std::string>{"x", "y", "z", "radius", "red", "green", "blue"}));

    const Outcome run =
        kxrun({"-q", "mandelbulb", kSmall, "--normals", "-o", dir.file("n.ply")}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const PlyCloud c = readOrFail(dir.file("n.ply"));
    // Fatal because the loop below reads the radius and the normal by column number, which is
    // right for this exact order alone.
    ASSERT_EQ(c.properties, (std::vector<std::string>{"x", "y", "z", "radius", "nx", "ny", "nz",
                                                      "red", "green", "blue"}));
    // A sphere whose centre is near the surface: two radii along its
    // normal is outside every sphere, two radii against it is not.
    std::size_t surfaced = 0, out_ahead = 0, out_behind = 0;
    for (std::size_t i = 0; i < c.vertex_count; ++i) {
        const float nx = at(c, i, 4), ny = at(c, i, 5), nz = at(c, i, 6);
        const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
        // Exactly zero is the mark for no normal. A vector that is merely short goes on and fails
        // the length check.
        if (length == 0.0f)
            continue;  // deeper than the band: no gradient there
        EXPECT_NEAR(length, 1.0f, 1e-4f) << "point " << i;
        // Two radii from the centre is one radius clear of the sphere's own surface, so its own
        // sphere cannot contain the point and the neighbours decide the answer.
        const float step = 2.0f * at(c, i, 3);
        const float x = at(c, i, 0), y = at(c, i, 1), z = at(c, i, 2);
        ++surfaced;
        // The bool adds 0 or 1, so these are counts of points.
        out_ahead += outsideAll(c, x + step * nx, y + step * ny, z + step * nz);
        out_behind += outsideAll(c, x - step * nx, y - step * ny, z - step * nz);
    }
    // Without enough normals the two shares below would say little; an empty cloud fails here too,
    // since 0 is not above 0.
    ASSERT_GT(surfaced, c.vertex_count / 4);
    // Shares and not all of them, because on a folded surface another sphere may lie two radii
    // ahead. Of 1000 surfaced points more than 600 must be clear ahead; if 690 are, fewer than 230
    // may be clear behind. Normals that pointed inward would swap the two counts and fail.
    EXPECT_GT(out_ahead, surfaced * 6 / 10) << out_ahead << " of " << surfaced;
    EXPECT_LT(out_behind, out_ahead / 3) << out_behind << " against " << out_ahead;
}

TEST(KxrunSurface, BadSurfaceInputExitsTwoWithOneLineAndWritesNothing)
{
    struct Case {
        std::vector<std::string> args;  // the output files go into the test's folder
        std::string message;
    };
    const std::string bad_voxel = "kxrun: --voxel: expected a voxel size above 0";
    // The voxel sizes fail in different ways: out of range, nan and inf, which number parsers
    // often accept, 1e99, which fits a double but not a float, trailing text, and no text. Apart
    // from the unknown extension at the end, the other cases are well-formed options whose outputs
    // have no use for them.
    const Case cases[] = {
        {{"--voxel", "0", "-o", "a.stl"}, bad_voxel},
        {{"--voxel", "-0.01", "-o", "a.stl"}, bad_voxel},
        {{"--voxel", "nan", "-o", "a.stl"}, bad_voxel},
        {{"--voxel", "inf", "-o", "a.stl"}, bad_voxel},
        {{"--voxel", "1e99", "-o", "a.stl"}, bad_voxel},
        {{"--voxel", "0.01mm", "-o", "a.stl"}, bad_voxel},
        {{"--voxel", "", "-o", "a.stl"}, bad_voxel},
        {{"--voxel", "0.01", "-o", "a.ply"}, "kxrun: --voxel: nothing builds the surface"},
        {{"--shell", "-o", "a.stl", "-o", "a.obj"}, "kxrun: --shell: no output of spheres"},
        {{"--shell"}, "kxrun: --shell: no output of spheres"},
        {{"--normals", "-o", "a.vdb", "--preview", "a.png"},
         "kxrun: --normals: no PLY output to hold them"},
        {{"-o", "a.vdbx"}, "kxrun: -o: expected a file name ending in " + kxrun::knownExtensions()},
    };
    const std::string bad_smooth = "kxrun: --smooth: expected a number of smoothing passes from "
                                   "0 (none) to 16";
    const std::string bad_adaptivity = "kxrun: --adaptivity: expected an adaptivity from 0";
    const std::string bad_part = "kxrun: --min-part: expected a volume in voxels from 0";
    // Options of the mesh alone. -1 and 17 lie just outside the smoothing range, and the
    // upper-case Y shows that the axis is case-sensitive. Each option also appears with outputs it
    // cannot apply to, such as --up with STL and GLB but no OBJ.
    const Case mesh_cases[] = {
        {{"--smooth", "-1", "-o", "a.stl"}, bad_smooth},
        {{"--smooth", "17", "-o", "a.stl"}, bad_smooth},
        {{"--smooth", "2.5", "-o", "a.stl"}, bad_smooth},
        {{"--smooth", "", "-o", "a.stl"}, bad_smooth},
        {{"--smooth", "2", "-o", "a.vdb"}, "kxrun: --smooth: no output of the mesh"},
        {{"--adaptivity", "1.5", "-o", "a.obj"}, bad_adaptivity},
        {{"--adaptivity", "-0.1", "-o", "a.obj"}, bad_adaptivity},
        {{"--adaptivity", "nan", "-o", "a.obj"}, bad_adaptivity},
        {{"--adaptivity", "0.2x", "-o", "a.obj"}, bad_adaptivity},
        {{"--adaptivity", "0.2", "-o", "a.ply"}, "kxrun: --adaptivity: no output of the mesh"},
        {{"--min-part", "-3", "-o", "a.glb"}, bad_part},
        {{"--min-part", "inf", "-o", "a.glb"}, bad_part},
        {{"--min-part", "many", "-o", "a.glb"}, bad_part},
        {{"--min-part", "8", "--shell", "-o", "a.ply"}, "kxrun: --min-part: no output of the mesh"},
        {{"--up", "x", "-o", "a.obj"}, "kxrun: --up: expected the up axis y or z, got 'x'"},
        {{"--up", "Y", "-o", "a.obj"}, "kxrun: --up: expected the up axis y or z, got 'Y'"},
        {{"--up", "z", "-o", "a.stl", "-o", "a.glb"}, "kxrun: --up: no OBJ output to turn"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(mesh_cases), std::end(mesh_cases));
    for (const Case& c : all) {
        // A new folder for each case, so that a file written by one cannot be blamed on another.
        TestDir dir;
        std::vector<std::string> args{"mandelbulb", kSmall};
        std::string shown;
        for (std::size_t i = 0; i < c.args.size(); ++i) {
            // An argument right after -o or --preview is a file name and is moved into the folder.
            // In "--normals -o a.vdb --preview a.png" those are the arguments at 2 and 4. The test
            // for i > 0 comes first because the first argument has none before it.
            const bool file = i > 0 && (c.args[i - 1] == "-o" || c.args[i - 1] == "--preview");
            args.push_back(file ? dir.file(c.args[i]) : c.args[i]);
            shown += c.args[i] + " ";
        }
        SCOPED_TRACE(shown);
        kxrun_test::expectRefused(kxrun(args, dir), c.message, dir);
    }
}

// A voxel size the command line takes can still be too small for the
// cloud: the run says by how much, in numbers that did not overflow, and
// what size would do.
TEST(KxrunSurface, AVoxelTooSmallForTheCloudIsOneLineWithTheSizeThatFits)
{
    for (const char* voxel : {"1e-30", "1e-7"}) {
        SCOPED_TRACE(voxel);
        TestDir dir;
        const Outcome run =
            kxrun({"-q", "mandelbulb", kSmall, "--voxel", voxel, "-o", dir.file("a.stl")}, dir);
        // The command line was accepted, so this is a failed run, with 1, and not refused input,
        // with 2.
        EXPECT_EQ(run.exit_code, 1);
        const std::vector<std::string> err = kxrun_test::lines(run.err);
        ASSERT_EQ(err.size(), 1u) << run.err;
        EXPECT_NE(err[0].find("voxels are too small for the spheres' extent"), std::string::npos)
            << err[0];
        // The first minus sign after "would reach" has to be the one that begins "--voxel". A
        // count that had overflowed to a negative number would put its own sign earlier, and the
        // two positions would differ.
        EXPECT_EQ(err[0].find('-', err[0].find("would reach")), err[0].find("--voxel"))
            << "a negative count: " << err[0];
        EXPECT_NE(err[0].find("or larger fits"), std::string::npos) << err[0];
        EXPECT_TRUE(dir.entries().empty());
    }
}

TEST(KxrunSurface, HelpAndVersionNameTheSurfaceFormats)
{
    TestDir dir;
    const Outcome version = kxrun({"--version"}, dir);
#if KXRUN_MOVIE
    // The surface build with FFmpeg's libraries writes every format of the table.
    EXPECT_EQ(kxrun::writableExtensions(), kxrun::knownExtensions());
#endif
    EXPECT_NE(version.out.find("writes " + kxrun::writableExtensions() + ")"), std::string::npos)
        << version.out;
    const Outcome help = kxrun({"--help"}, dir);
    std::vector<std::string> texts{
        "--voxel SIZE", "radius / 1.5",   "--shell",   "--normals",
        "--smooth N",   "--adaptivity A", "--up AXIS", "default y, as OBJ readers"};
    // The two spaces on each side make the extension stand alone in its column, so the entry for
    // .mesh.ply cannot stand in for .ply.
    for (const kxrun::OutputFormat& f : kxrun::outputFormats())
        texts.push_back("  " + std::string(f.extension) + "  ");
    for (const std::string& text : texts)
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    // Only the movies may be missing, in a build without FFmpeg's libraries.
    for (const std::string& line : kxrun_test::lines(help.out)) {
        // The reason must be on the same line as the notice, so any other format marked as missing
        // fails here.
        if (line.find("not in this build") != std::string::npos) {
            EXPECT_NE(line.find("without FFmpeg's libraries"), std::string::npos) << line;
        }
    }
#if KXRUN_MOVIE
    EXPECT_EQ(help.out.find("not in this build"), std::string::npos) << help.out;
#endif
}

// One run's outputs, read by readers we did not write; each test skips,
// naming the tool, only where the tool is missing.
class KxrunSurfaceReaders : public ::testing::Test {
protected:
    // Runs kxrun once for the whole suite and leaves all six files for the tests to read. gtest
    // calls it before any fixture object exists, hence the static members. A failed run is
    // remembered in `ran_` and reported by SetUp in each test.
    static void SetUpTestSuite()
    {
        // Must be set before the first call of path(), which builds on it. The process id keeps
        // test processes running at the same time out of each other's folder.
        dir_ = fs::temp_directory_path() / ("kxrun-surface-e2e-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        const Outcome run = runProcess(
            {KXRUN_EXE, "-q", "mandelbulb", kSmall, "-o", path("a.ply"), "-o", path("a.obj"), "-o",
             path("a.stl"), "-o", path("a.vdb"), "-o", path("a.glb"), "-o", path("a.mesh.ply")},
            dir_.string());
        ran_ = run.exit_code == 0;
        if (!ran_)
            std::fprintf(stderr, "%s", run.err.c_str());
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    // A fatal failure here makes gtest skip the test's body, so no reader is started on files that
    // were never written.
    void SetUp() override { ASSERT_TRUE(ran_); }

    static std::string path(const char* name) { return (dir_ / name).string(); }
    // check_outputs.py under Debian's interpreter; 77, as the script gives
    // for a reader that is not installed, when the interpreter itself is not.
    static Outcome script(const std::vector<std::string>& args)
    {
        // Returning the script's own code for a missing reader lets a caller cover both cases with
        // one check for 77.
        if (!fs::exists(SYSTEM_PYTHON)) {
            Outcome missing;
            missing.exit_code = 77;
            missing.err = std::string(SYSTEM_PYTHON) + " is not installed";
            return missing;
        }
        std::vector<std::string> argv{SYSTEM_PYTHON, CHECK_OUTPUTS_SCRIPT};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProcess(argv, dir_.string());
    }
    // Debian's tools, by the path Debian installs them to.
    static bool have(const std::string& tool) { return fs::exists(tool); }

    // Static because gtest makes a new fixture object for each test, while the folder and the
    // run's result are shared.
    static fs::path dir_;
    static bool ran_;
};

fs::path KxrunSurfaceReaders::dir_;
bool KxrunSurfaceReaders::ran_ = false;

TEST_F(KxrunSurfaceReaders, Open3dReadsThePlyWithNormalsAndColoursAndTheMeshesClosed)
{
    const PlyCloud ours = readOrFail(path("a.ply"));
    // The count our own reader found goes to the script along with the file, giving it a figure to
    // hold the other reader's against.
    const Outcome ply = script({"open3d-ply", path("a.ply"), std::to_string(ours.vertex_count)});
    if (ply.exit_code == 77)
        GTEST_SKIP() << "Open3D is not installed for " << SYSTEM_PYTHON << " (python3-open3d)";
    EXPECT_EQ(ply.exit_code, 0) << ply.out << ply.err;
    const Outcome meshes =
        script({"open3d", "--coloured", path("a.obj"), path("a.stl"), path("a.mesh.ply")});
    EXPECT_EQ(meshes.exit_code, 0) << meshes.out << meshes.err;
}

TEST_F(KxrunSurfaceReaders, TheKhronosValidatorFindsNoErrorOrWarningInTheGlb)
{
    // Both are checked, as node without the package could not run the validator. The path is
    // joined from adjacent string literals, so the macro has to be a literal itself.
    if (!have(NODE_EXE) || !fs::exists(GLTF_VALIDATOR_DIR "/node_modules/gltf-validator"))
        GTEST_SKIP() << "node or gltf-validator is missing (npm ci in " GLTF_VALIDATOR_DIR ")";
    const Outcome r =
        runProcess({NODE_EXE, GLTF_VALIDATOR_DIR "/validate.js", path("a.glb")}, dir_.string());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The colon and space before the 0 keep a count such as 10 errors from matching.
    EXPECT_NE(r.out.find(": 0 errors, 0 warnings"), std::string::npos) << r.out;
}

TEST_F(KxrunSurfaceReaders, TheGlbHoldsThePlysPointsYUpAndAColouredMesh)
{
    // Both files come from the same run, so the points of one can be held against the other's.
    const Outcome r = script({"glb", path("a.glb"), path("a.ply")});
    if (r.exit_code == 77)
        GTEST_SKIP() << r.out << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST_F(KxrunSurfaceReaders, AdmeshFindsNothingToFixInTheStl)
{
    if (!have("/usr/bin/admesh"))
        GTEST_SKIP() << "admesh is not installed";
    const Outcome r = runProcess({"/usr/bin/admesh", path("a.stl")}, dir_.string());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const char* line : {"Degenerate facets", "Edges fixed", "Facets removed", "Facets added",
                             "Facets reversed", "Backwards edges", "Normals fixed"}) {
        // The label has to be found before its number is read, since the search for the colon
        // starts from its position. atoi then skips the spaces and stops after the digits, so
        // whatever follows on the line does not matter.
        const auto found = r.out.find(line);
        ASSERT_NE(found, std::string::npos) << line << " missing in\n" << r.out;
        EXPECT_EQ(std::atoi(r.out.c_str() + r.out.find(':', found) + 1), 0) << line << "\n"
                                                                            << r.out;
    }
}

TEST_F(KxrunSurfaceReaders, VdbPrintListsBothGridsAndPyopenvdbReadsTheLevelSet)
{
    if (!have("/usr/bin/vdb_print"))
        GTEST_SKIP() << "vdb_print is not installed (libopenvdb-tools)";
    const Outcome r = runProcess({"/usr/bin/vdb_print", "-l", path("a.vdb")}, dir_.string());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The names of the two grids, then the value type of OpenVDB's point grids and the class of
    // the surface grid.
    for (const char* text : {"Name: points", "Name: surface", "ptdataidx32", "level set"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    // The checks on vdb_print's listing are done by now; a missing pyopenvdb skips what is left.
    const Outcome py = script({"openvdb", path("a.vdb")});
    if (py.exit_code == 77)
        GTEST_SKIP() << "pyopenvdb is not installed for " << SYSTEM_PYTHON << " (python3-openvdb)";
    EXPECT_EQ(py.exit_code, 0) << py.out << py.err;
}

}  // namespace
