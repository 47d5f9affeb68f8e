// The output formats `-o FILE` can write, chosen by the file's extension.
#pragma once

#include "writers/writer.hpp"

#include <string>
#include <string_view>

namespace kxrun {

struct OutputFormat {
    std::string_view extension;  // with the dot, lower case
    std::string_view what;       // for --help
    // Null where this build lacks `library`.
    WriterPtr (*make)(const std::string& path, const OutputSettings& settings);
    std::string_view library;  // what writing it takes beyond kxrun itself; empty: nothing
    bool surface;              // it holds the spheres' surface, so the run builds one
    bool points;               // it holds the spheres themselves
    bool mesh;                 // it holds the surface's triangle mesh
};

// The whole table, in the order of the extensions, for whatever must cover
// every format (the tests among them).
struct FormatTable {
    const OutputFormat* first;
    const OutputFormat* last;
    const OutputFormat* begin() const { return first; }
    const OutputFormat* end() const { return last; }
};
FormatTable outputFormats();

// Whether `path` ends in `extension` (with its dot), in any letter case.
bool hasExtension(std::string_view path, std::string_view extension);

// The format whose extension `path` ends in (any letter case), or null. A
// format this build cannot write is still found: its `make` is null.
const OutputFormat* formatFor(std::string_view path);

// The known extensions for messages: ".ply", ".ply or .vdb", ".obj, .ply or .vdb".
std::string knownExtensions();

// The same for the formats this build writes.
std::string writableExtensions();

// One line per format for --help, saying which this build cannot write.
std::string formatsHelp();

}  // namespace kxrun
