// The options that build the spheres' surface (a level set): --voxel,
// --shell and --normals, and the checks that tie them to the outputs.
#pragma once

#include "cli/args.hpp"

#include <string>

namespace kxrun {

// The --voxel value: a finite size above zero in scene units. Throws
// UsageError naming `shown` otherwise.
float parseVoxelSize(const std::string& shown, const std::string& value);

// True when the run builds the level set: a surface output, --shell or
// --normals.
bool buildsSurface(const Options& o);

// Refuses (UsageError) --shell, --normals or --voxel that no output uses,
// and any of them in a build without the surface library.
void checkSurfaceOptions(const Options& o);

}  // namespace kxrun
