// The output formats `-o FILE` can write, chosen by the file's extension.
#pragma once

#include "writers/writer.hpp"

#include <string>
#include <string_view>

namespace kxrun {

struct OutputFormat {
    std::string_view extension;  // with the dot, lower case
    std::string_view what;       // for --help
    WriterPtr (*make)(const std::string& path, const OutputSettings& settings);
};

// The format whose extension `path` ends in (any letter case), or null.
const OutputFormat* formatFor(std::string_view path);

// The known extensions for messages: ".ply", ".ply or .vdb", ".obj, .ply or .vdb".
std::string knownExtensions();

// One line per format for --help.
std::string formatsHelp();

}  // namespace kxrun
