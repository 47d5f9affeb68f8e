// Reads back the PLY files kxrun writes: binary little-endian, one vertex
// element, float and uchar properties. Anything else is refused with a
// reason rather than guessed at, and so is a header whose sizes do not
// match the file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kxrun_test {

struct PlyCloud {
    // Text after "comment ", in order, without trailing blanks (a streamed
    // file pads its header with them).
    std::vector<std::string> comments;
    std::vector<std::string> properties;  // vertex property names, in order
    std::vector<std::string> types;       // their types: "float" or "uchar"
    std::size_t vertex_count = 0;
    std::size_t header_bytes = 0;  // up to and including "end_header\n"
    // vertex_count * properties.size(), row-major, each value as a float
    // (a uchar as its value 0 to 255).
    std::vector<float> values;
};

bool readPly(const std::string& path, PlyCloud& out, std::string& error);

}  // namespace kxrun_test
