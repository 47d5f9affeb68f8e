#include "cli/surface_options.hpp"

#include "writers/formats.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kxrun {
namespace {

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
    const bool whole = !value.empty() && end == begin + value.size() && errno == 0;
    if (!whole || !std::isfinite(v) || !(v > 0.0f)) {
        throw UsageError(shown +
                         ": expected a voxel size above 0 in scene units, e.g. 0.005, got '" +
                         value + "'");
    }
    return v;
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
    for (const auto& [given, name] :
         {std::pair{o.shell, "--shell"}, std::pair{o.normals, "--normals"},
          std::pair{o.voxel != 0.0f, "--voxel"}}) {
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
    if (o.voxel != 0.0f && !buildsSurface(o)) {
        throw UsageError("--voxel: nothing builds the surface (give -o FILE.vdb, .obj or .stl, "
                         "--shell or --normals)");
    }
}

}  // namespace kxrun
