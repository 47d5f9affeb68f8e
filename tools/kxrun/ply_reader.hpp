// Reads back the PLY files kxrun writes: binary little-endian, one vertex
// element, float properties only. Anything else is refused with a reason
// rather than guessed at.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kxrun {

struct PlyCloud {
    std::vector<std::string> comments;    // text after "comment ", in order
    std::vector<std::string> properties;  // vertex property names, in order
    std::size_t vertex_count = 0;
    std::size_t header_bytes = 0;  // up to and including "end_header\n"
    std::vector<float> values;     // vertex_count * properties.size(), row-major
};

bool readPly(const std::string& path, PlyCloud& out, std::string& error);

}  // namespace kxrun
