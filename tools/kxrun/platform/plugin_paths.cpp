/*
 * Lists the folders to search for plug-ins: the defaults derived from the executable's folder,
 * kept only if they exist, then the caller's own, passed on unchecked.
 */
#include "platform/plugin_paths.hpp"

#include <filesystem>
#include <system_error>

namespace kxrun {

std::vector<std::string> pluginSearchPaths(const std::string& exe_dir,
                                           const std::vector<std::string>& extra)
{
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    if (!exe_dir.empty()) {
        std::error_code ec;
        for (const fs::path& p : {fs::path(exe_dir), fs::path(exe_dir) / kInstalledPluginDir}) {
            // With an error code, a folder that cannot be examined counts as absent instead of
            // throwing.
            if (fs::is_directory(p, ec))
                paths.push_back(p.lexically_normal().string());
        }
    }
    paths.insert(paths.end(), extra.begin(), extra.end());
    return paths;
}

}  // namespace kxrun
