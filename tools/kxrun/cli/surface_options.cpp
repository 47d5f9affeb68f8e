/*
 * Turns the text of the surface options into checked numbers, fills in defaults and refuses
 * combinations that the outputs cannot use. The parsers take the option's name as `shown` only to
 * word their errors. An option not given is held as a value its parser refuses, 0 for the voxel
 * size and a negative number for smoothing, adaptivity and smallest part, and the later functions
 * test for that value. What an output needs is read from the flags of its format.
 */
#include "cli/surface_options.hpp"

#include "writers/formats.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kxrun {
namespace {

// `what` picks the flag to test, so one loop serves points, mesh and surface. A path whose format
// is unknown counts as not having it.
bool anyOutput(const Options& o, bool OutputFormat::*what)
{
    for (const std::string& path : o.outputs) {
        const OutputFormat* f = formatFor(path);
        if (f != nullptr && f->*what)
            return true;
    }
    return false;
}

// The library the surface takes when this build lacks it; empty when built.
std::string missingSurfaceLibrary()
{
    // The .vdb entry stands for the whole library: its `make` is null in a build without it. The
    // entry itself must exist in every build, as it is dereferenced unchecked.
    const OutputFormat* vdb = formatFor(".vdb");
    return vdb->make != nullptr ? std::string() : std::string(vdb->library);
}

}  // namespace

float parseVoxelSize(const std::string& shown, const std::string& value)
{
    const char* begin = value.c_str();
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(begin, &end);
    // strtof stops at the first character it cannot use, so "0.005m" leaves `end` short of the
    // text's end and is refused. errno, cleared beforehand, catches a number out of float's range,
    // such as 1e999.
    const bool whole = !value.empty() && end == begin + value.size() && errno == 0;
    if (!whole || !std::isfinite(v) || !(v > 0.0f)) {
        throw UsageError(shown +
                         ": expected a voxel size above 0 in scene units, e.g. 0.005, got '" +
                         value + "'");
    }
    return v;
}

int parseSmoothing(const std::string& shown, const std::string& value)
{
    int n = -1;
    const char* end = value.data() + value.size();
    // from_chars takes a minus sign, and "-0" would pass the range check as 0; requiring a leading
    // digit refuses it.
    const bool digits = !value.empty() && std::isdigit(static_cast<unsigned char>(value[0]));
    const auto r = std::from_chars(value.data(), end, n);
    if (!digits || r.ec != std::errc() || r.ptr != end || n < 0 || n > kMaxSmooth) {
        throw UsageError(shown + ": expected a number of smoothing passes from 0 (none) to " +
                         std::to_string(kMaxSmooth) + ", got '" + value + "'");
    }
    return n;
}

float parseAdaptivity(const std::string& shown, const std::string& value)
{
    const char* begin = value.c_str();
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(begin, &end);
    const bool whole = !value.empty() && end == begin + value.size() && errno == 0;
    // Put as a negated range so that NaN, which fails both comparisons, is refused without a
    // separate test.
    if (!whole || !(v >= 0.0f && v <= 1.0f)) {
        throw UsageError(shown +
                         ": expected an adaptivity from 0 (every cell) to 1 (merge "
                         "the most), e.g. 0.2, got '" +
                         value + "'");
    }
    return v;
}

float parseMinPart(const std::string& shown, const std::string& value)
{
    const char* begin = value.c_str();
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(begin, &end);
    const bool whole = !value.empty() && end == begin + value.size() && errno == 0;
    if (!whole || !std::isfinite(v) || v < 0.0f) {
        throw UsageError(shown +
                         ": expected a volume in voxels from 0 (keep every part), "
                         "e.g. 8, got '" +
                         value + "'");
    }
    return v;
}

float minPartVoxels(const Options& o)
{
    // 0 is a real choice that keeps every part, so only a negative value falls back to the
    // default.
    return o.min_part >= 0.0f ? o.min_part : kDefaultMinPart;
}

float meshAdaptivity(const Options& o)
{
    return o.adaptivity >= 0.0f ? o.adaptivity : kDefaultAdaptivity;
}

bool parseUpAxis(const std::string& shown, const std::string& value)
{
    if (value != "y" && value != "z")
        throw UsageError(shown + ": expected the up axis y or z, got '" + value + "'");
    return value == "z";
}

int smoothingPasses(const Options& o)
{
    return o.smooth >= 0 ? o.smooth : kDefaultSmooth;
}

bool buildsSurface(const Options& o)
{
    return o.shell || o.normals || anyOutput(o, &OutputFormat::surface);
}

void checkSurfaceOptions(const Options& o)
{
    const bool points = anyOutput(o, &OutputFormat::points) || !o.preview.empty();
    bool ply = false;
    for (const std::string& path : o.outputs)
        ply = ply || formatFor(path) == formatFor(".ply");
    const std::string missing = missingSurfaceLibrary();
    // Runs before the checks on outputs, so a build without the library names that as the reason
    // instead of asking for another output.
    for (const auto& [given, name] :
         {std::pair{o.shell, "--shell"}, std::pair{o.normals, "--normals"},
          std::pair{o.voxel != 0.0f, "--voxel"}, std::pair{o.smooth >= 0, "--smooth"},
          std::pair{o.adaptivity >= 0.0f, "--adaptivity"},
          std::pair{o.min_part >= 0.0f, "--min-part"}}) {
        if (given && !missing.empty()) {
            throw UsageError(std::string(name) + ": this kxrun was built without " + missing +
                             ", which the surface takes");
        }
    }
    if (o.shell && !points) {
        throw UsageError("--shell: no output of spheres to thin (give -o FILE.ply, -o FILE.vdb or "
                         "--preview FILE.png)");
    }
    if (o.normals && !ply)
        throw UsageError("--normals: no PLY output to hold them (give -o FILE.ply)");
    for (const auto& [given, name] :
         {std::pair{o.smooth >= 0, "--smooth"}, std::pair{o.adaptivity >= 0.0f, "--adaptivity"},
          std::pair{o.min_part >= 0.0f, "--min-part"}}) {
        // These three act on the mesh alone, so --shell or --normals, though they build the
        // surface, do not satisfy them.
        if (given && !anyOutput(o, &OutputFormat::mesh)) {
            throw UsageError(std::string(name) +
                             ": no output of the mesh (give -o FILE.obj, .stl or .glb)");
        }
    }
    bool obj = false;
    for (const std::string& path : o.outputs)
        obj = obj || formatFor(path) == formatFor(".obj");
    if (o.up_given && !obj)
        throw UsageError("--up: no OBJ output to turn (give -o FILE.obj)");
    // A voxel size is useful to whatever builds the surface, so --normals with a PLY is enough
    // here without any mesh output.
    if (o.voxel != 0.0f && !buildsSurface(o)) {
        throw UsageError("--voxel: nothing builds the surface (give -o FILE.vdb, .obj or .stl, "
                         "--shell or --normals)");
    }
}

}  // namespace kxrun
