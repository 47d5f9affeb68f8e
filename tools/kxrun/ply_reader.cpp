/*
 * Loads a whole PLY file into memory, parses its text header line by line and decodes the payload
 * into 32-bit values. It accepts a narrow subset: binary little-endian 1.0, a single vertex
 * element and float properties. One cursor runs through the header and stops at the payload's
 * first byte, which is also the header's length. On failure the result is false with a message in
 * `error`, and `out` may be partly filled.
 */
#include "ply_reader.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kxrun {

bool readPly(const std::string& path, PlyCloud& out, std::string& error)
{
    out = PlyCloud{};
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t pos = 0;
    // Text after the last newline is not a line, so a header cut short yields false. A carriage
    // return stays in the line, which makes a CRLF header fail at its first comparison.
    auto nextLine = [&](std::string& line) {
        std::size_t nl = bytes.find('\n', pos);
        if (nl == std::string::npos)
            return false;
        line = bytes.substr(pos, nl - pos);
        pos = nl + 1;
        return true;
    };

    std::string line;
    if (!nextLine(line) || line != "ply") {
        error = path + ": not a PLY file";
        return false;
    }
    bool have_format = false;
    bool have_vertex = false;
    while (true) {
        if (!nextLine(line)) {
            error = path + ": header has no end_header";
            return false;
        }
        if (line == "end_header")
            break;
        if (line.rfind("comment ", 0) == 0) {
            out.comments.push_back(line.substr(8));
            continue;
        }
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "format") {
            std::string format, version;
            words >> format >> version;
            if (format != "binary_little_endian" || version != "1.0") {
                error = path + ": unsupported format '" + line + "'";
                return false;
            }
            have_format = true;
        } else if (word == "element") {
            std::string name;
            words >> name >> out.vertex_count;
            // A count that is missing or not a number leaves `words` failed and is refused here
            // with a second vertex element.
            if (name != "vertex" || have_vertex || !words) {
                error = path + ": unsupported element line '" + line + "'";
                return false;
            }
            have_vertex = true;
        } else if (word == "property") {
            std::string type, name;
            words >> type >> name;
            // Properties belong to the element before them, so one that precedes the vertex line
            // is refused.
            if (!have_vertex || type != "float" || name.empty()) {
                error = path + ": unsupported property line '" + line + "'";
                return false;
            }
            out.properties.push_back(name);
        } else if (word != "obj_info") {
            error = path + ": unexpected header line '" + line + "'";
            return false;
        }
    }
    if (!have_format || !have_vertex) {
        error = path + ": header lacks a format or a vertex element";
        return false;
    }
    out.header_bytes = pos;
    const std::size_t n = out.vertex_count * out.properties.size();
    // 10 vertices of 3 properties give n = 30, which calls for a payload of 120 bytes.
    if (bytes.size() - pos != n * 4) {
        error = path + ": payload holds " + std::to_string(bytes.size() - pos) +
                " bytes, the header announces " + std::to_string(n * 4);
        return false;
    }
    out.values.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos + 4 * i);
        // Shifting the bytes together gives the same value on a host of either byte order: 00 00
        // 80 3F becomes 0x3F800000, the bits of 1.0f. Values stay in file order, vertex by vertex.
        std::uint32_t u = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                          static_cast<std::uint32_t>(p[2]) << 16 |
                          static_cast<std::uint32_t>(p[3]) << 24;
        std::memcpy(&out.values[i], &u, sizeof u);
    }
    return true;
}

}  // namespace kxrun
