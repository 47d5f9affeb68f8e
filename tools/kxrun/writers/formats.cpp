/*
 * Holds the table of output formats and answers from it which format a path selects, which
 * extensions exist, which of them this build can write, and what the help says. Preprocessor
 * switches first bind the factory name of each optional format to a function or to a null pointer,
 * and the table takes whichever it gets. The lookup, the lists and the help then walk the table in
 * its order; the writable list and the help tell a format that is left out by its null make.
 */
#include "writers/formats.hpp"

#include "writers/html_writer.hpp"
#include "writers/ply_writer.hpp"
#if KXRUN_SURFACE
#include "writers/module_file_writer.hpp"
#endif
#if KXRUN_MOVIE_MODULE
#include "writers/module_movie_writer.hpp"
#elif KXRUN_MOVIE
#include "writers/movie_writer.hpp"
#endif

#include <algorithm>
#include <cctype>
#include <iterator>
#include <vector>

namespace kxrun {
namespace {

#if KXRUN_SURFACE
// The table refers to these constants and not to the factories, so its lines need no conditions of
// their own.
constexpr auto kVdb = makeModuleVdbWriter;
constexpr auto kObj = makeModuleObjWriter;
constexpr auto kStl = makeModuleStlWriter;
constexpr auto kGlb = makeModuleGlbWriter;
constexpr auto kMeshPly = makeModuleMeshPlyWriter;
#else
// Spelled out because auto with nullptr would deduce std::nullptr_t; the names below take over
// this pointer type.
constexpr WriterPtr (*kVdb)(const std::string&, const OutputSettings&) = nullptr;
constexpr auto kObj = kVdb;
constexpr auto kStl = kVdb;
constexpr auto kGlb = kVdb;
constexpr auto kMeshPly = kVdb;
#endif

#if KXRUN_MOVIE_MODULE
// With both movie switches set the module's factories win, in step with the includes above.
constexpr auto kMp4 = makeModuleMp4Writer;
constexpr auto kWebm = makeModuleWebmWriter;
#elif KXRUN_MOVIE
constexpr auto kMp4 = makeMp4Writer;
constexpr auto kWebm = makeWebmWriter;
#else
constexpr WriterPtr (*kMp4)(const std::string&, const OutputSettings&) = nullptr;
constexpr auto kWebm = kMp4;
#endif

// Every format -o can write: a new format is one line here. A path takes
// the first format whose extension it ends in: .mesh.ply before .ply.
constexpr OutputFormat kFormats[] = {
    {".glb",
     "binary glTF 2.0: the surface's mesh (normals, colours) and the spheres as points "
     "(colours, radius as _RADIUS), y up, in metres",
     kGlb, "OpenVDB", true, true, true},
    {".html", "page that shows the spheres in a browser, with every parameter", makeHtmlWriter, "",
     false, true, false},
    {".mesh.ply",
     "binary PLY triangle mesh of the spheres' surface: x y z and colour of every vertex, "
     "faces as vertex_indices",
     kMeshPly, "OpenVDB", true, false, true},
    {".mp4",
     "H.264 movie (yuv420p) of the preview's pictures, one per frame or turntable step, at --fps",
     kMp4, "FFmpeg's libraries", false, true, false, true},
    {".obj",
     "Wavefront OBJ triangle mesh of the spheres' surface (closed, vertices shared, "
     "colour after each vertex, y up unless --up z)",
     kObj, "OpenVDB", true, false, true},
    {".ply",
     "binary PLY point cloud: x y z, radius, colour of every sphere (and its normal nx ny nz "
     "where the run builds the surface)",
     makePlyWriter, "", false, true, false},
    {".stl", "binary STL triangle mesh of the spheres' surface (closed, a normal per facet)", kStl,
     "OpenVDB", true, false, true},
    {".vdb",
     "OpenVDB file: points grid 'points' (pscale = radius, N = normal) and level set 'surface'",
     kVdb, "OpenVDB", true, true, false},
    {".webm", "VP9 movie (yuv420p) in WebM, as .mp4", kWebm, "FFmpeg's libraries", false, true,
     false, true},
};

// The last item is the one with i + 1 == size and gets the or. A single item stands alone, and an
// empty list gives an empty string.
std::string listed(const std::vector<std::string_view>& extensions)
{
    std::string out;
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        if (i > 0)
            out += i + 1 == extensions.size() ? " or " : ", ";
        out += extensions[i];
    }
    return out;
}

}  // namespace

// Returns pointers into the constant table, which lasts as long as the program, so the result may
// be kept.
FormatTable outputFormats()
{
    return {std::begin(kFormats), std::end(kFormats)};
}

bool hasExtension(std::string_view path, std::string_view extension)
{
    // Without this test the subtraction below would start before the beginning of a short path.
    if (path.size() < extension.size())
        return false;
    // Compares only the tail: for out.PLY and .ply it starts at 7 - 4 = 3, the dot.
    return std::equal(extension.begin(), extension.end(),
                      path.end() - static_cast<std::ptrdiff_t>(extension.size()),
                      [](char a, char b) {
                          // std::tolower takes only unsigned char values and EOF, while a plain
                          // char may be negative for bytes above 127, hence the casts.
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

const OutputFormat* formatFor(std::string_view path)
{
    // The reference matters: the address returned is that of the table's entry and not of a copy
    // local to the loop.
    for (const OutputFormat& f : kFormats) {
        if (hasExtension(path, f.extension))
            return &f;
    }
    return nullptr;
}

std::string knownExtensions()
{
    std::vector<std::string_view> all;
    for (const OutputFormat& f : kFormats)
        all.push_back(f.extension);
    return listed(all);
}

std::string writableExtensions()
{
    // With every optional library left out this holds .html and .ply, and the text is ".html or
    // .ply".
    std::vector<std::string_view> built;
    for (const OutputFormat& f : kFormats) {
        if (f.make != nullptr)
            built.push_back(f.extension);
    }
    return listed(built);
}

std::string formatsHelp()
{
    std::string out;
    for (const OutputFormat& f : kFormats) {
        out += "  " + std::string(f.extension) + "  " + std::string(f.what) + "\n";
        // A format without a factory keeps its line and gets a second one, so its table entry must
        // name a library for the sentence to be complete.
        if (f.make == nullptr)
            out += "        (not in this build, which was made without " + std::string(f.library) +
                   ")\n";
    }
    return out;
}

}  // namespace kxrun
