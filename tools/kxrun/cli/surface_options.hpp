// The options that build the spheres' surface (a level set): --voxel,
// --shell and --normals, and the checks that tie them to the outputs.
#pragma once

#include "cli/args.hpp"

#include <string>

namespace kxrun {

// The --voxel value: a finite size above zero in scene units. Throws
// UsageError naming `shown` otherwise.
float parseVoxelSize(const std::string& shown, const std::string& value);

// Passes of the mesh's smoothing filter when --smooth is not given: enough
// that the default node's mesh shows the fractal's form, not its spheres.
inline constexpr int kDefaultSmooth = 2;
inline constexpr int kMaxSmooth = 16;

// The --smooth value: a whole number from 0 to kMaxSmooth. Throws
// UsageError naming `shown` otherwise.
int parseSmoothing(const std::string& shown, const std::string& value);

// The mesher's adaptivity when --adaptivity is not given.
inline constexpr float kDefaultAdaptivity = 0.1f;

// The --adaptivity value: a number from 0 to 1. Throws UsageError naming
// `shown` otherwise.
float parseAdaptivity(const std::string& shown, const std::string& value);

// The adaptivity the run uses: --adaptivity, or kDefaultAdaptivity.
float meshAdaptivity(const Options& o);

// Loose parts of the mesh enclosing fewer voxels than this are dropped
// when --min-part is not given (a block of 3 x 3 x 3): the specks smoothing
// leaves of lone spheres and thin threads of them.
inline constexpr float kDefaultMinPart = 27.0f;

// The --min-part value: a finite volume in voxels, 0 or more. Throws
// UsageError naming `shown` otherwise.
float parseMinPart(const std::string& shown, const std::string& value);

// The least volume, in voxels, of a part the run keeps: --min-part, or
// kDefaultMinPart.
float minPartVoxels(const Options& o);

// The --up value, `y` or `z`: true for z. Throws UsageError naming `shown`
// otherwise.
bool parseUpAxis(const std::string& shown, const std::string& value);

// The smoothing passes the run uses: --smooth, or kDefaultSmooth.
int smoothingPasses(const Options& o);

// True when the run builds the level set: a surface output, --shell or
// --normals.
bool buildsSurface(const Options& o);

// Refuses (UsageError) --shell, --normals, --voxel, --smooth or --up that
// no output uses,
// and any of them in a build without the surface library.
void checkSurfaceOptions(const Options& o);

}  // namespace kxrun
