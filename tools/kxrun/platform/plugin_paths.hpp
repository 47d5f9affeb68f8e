// Where kxrun looks for plug-ins without being told: the folder it runs
// from (the build puts kxrun, the host library and the plug-ins together
// in build/bin) and, for an installed copy in PREFIX/bin, the folder
// PREFIX/lib/bulbscatter.
#pragma once

#include <string>
#include <vector>

namespace kxrun {

// Relative to the executable's folder.
inline constexpr const char* kInstalledPluginDir = "../lib/bulbscatter";

// The default folders that exist, then `extra` in the order given.
std::vector<std::string> pluginSearchPaths(const std::string& exe_dir,
                                           const std::vector<std::string>& extra);

}  // namespace kxrun
