/*
 * Loads a whole PLY file into memory, parses its text header line by line, then decodes the binary
 * rows behind it into floats. The header pass has to come first, because it sets the column types,
 * the vertex count and the offset at which the rows begin. When either pass returns false, the
 * caller gets its reason with the path in front, and the output may be partly filled.
 */
#include "ply_reader.hpp"

#include "files.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>

namespace kxrun_test {
namespace {

// What the header lines have established so far; both flags must be set when end_header is
// reached.
struct Header {
    bool format = false;
    bool vertex = false;
};

// One header line into `out`; false with a reason for a line we do not write.
bool headerLine(const std::string& line, PlyCloud& out, Header& seen, std::string& error)
{
    if (line.rfind("comment ", 0) == 0) {
        // The length runs from index 8 to the last non-blank: in "comment abc  " that is index 10,
        // so 10 + 1 - 8 = 3 characters are kept.
        out.comments.push_back(line.substr(8, line.find_last_not_of(' ') + 1 - 8));
        return true;
    }
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "format") {
        std::string format, version;
        words >> format >> version;
        seen.format = format == "binary_little_endian" && version == "1.0";
        if (!seen.format)
            error = "unsupported format '" + line + "'";
        return seen.format;
    } else if (word == "element") {
        std::string name, count;
        words >> name >> count;
        if (name != "vertex" || seen.vertex || count.empty() ||
            count.find_first_not_of("0123456789") != std::string::npos || count.size() > 19)
            return !(error = "unsupported element line '" + line + "'").empty();
        // At most 19 digits get here, and 9999999999999999999 still fits in 64 bits, so stoull
        // cannot throw for range.
        out.vertex_count = std::stoull(count);
        seen.vertex = true;
        return true;
    } else if (word == "property") {
        std::string type, name;
        words >> type >> name;
        if (!seen.vertex || (type != "float" && type != "uchar") || name.empty())
            return !(error = "unsupported property line '" + line + "'").empty();
        out.properties.push_back(name);
        out.types.push_back(type);
        return true;
    } else if (word == "obj_info") {
        return true;
    }
    error = "unsupported header line '" + line + "'";
    return false;
}

bool readHeader(const std::string& bytes, PlyCloud& out, std::string& error)
{
    std::size_t pos = 0;
    Header seen;
    for (bool first = true;; first = false) {
        const std::size_t nl = bytes.find('\n', pos);
        if (nl == std::string::npos) {
            error = first ? "not a PLY file" : "header has no end_header";
            return false;
        }
        const std::string line = bytes.substr(pos, nl - pos);
        pos = nl + 1;
        if (first) {
            if (line != "ply")
                return !(error = "not a PLY file").empty();
            continue;
        }
        if (line == "end_header")
            break;
        if (!headerLine(line, out, seen, error))
            return false;
    }
    if (!seen.format || !seen.vertex) {
        error = "header lacks a binary_little_endian 1.0 format or a vertex element";
        return false;
    }
    // pos was moved past the newline before the loop ended, so it is the offset of the first
    // payload byte.
    out.header_bytes = pos;
    return true;
}

// Row bytes and payload size, checked against the file before anything is
// allocated: a declared count can be any 64-bit number.
bool readPayload(const std::string& bytes, PlyCloud& out, std::string& error)
{
    std::size_t row = 0;
    for (const std::string& t : out.types)
        row += t == "float" ? 4 : 1;
    const std::size_t payload = bytes.size() - out.header_bytes;
    // The division comes first so that the product cannot overflow. With 30 payload bytes and rows
    // of 15, a count of 3 exceeds 30 / 15 and fails; with 31 bytes, a count of 2 fails because 30
    // is not 31. Without properties a row is 0 bytes, which must not be divided by, so the payload
    // has to be empty.
    if (row == 0 ? payload != 0
                 : (out.vertex_count > payload / row || out.vertex_count * row != payload)) {
        error = "payload holds " + std::to_string(payload) + " bytes, the header announces " +
                std::to_string(out.vertex_count) + " vertices of " + std::to_string(row);
        return false;
    }
    // Each value takes at least one payload byte, so the check above also bounds this allocation
    // by the file's size.
    out.values.resize(out.vertex_count * out.types.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + out.header_bytes);
    for (std::size_t i = 0; i < out.values.size(); ++i) {
        if (out.types[i % out.types.size()] == "uchar") {
            out.values[i] = *p++;
            continue;
        }
        // Built by shifts, the value does not depend on the host's byte order: bytes 00 00 80 3F
        // give 0x3F800000, which is 1.0f. Byte access also matters because uchar columns can leave
        // a float unaligned.
        const std::uint32_t u =
            static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        std::memcpy(&out.values[i], &u, sizeof u);
        p += 4;
    }
    return true;
}

}  // namespace

bool readPly(const std::string& path, PlyCloud& out, std::string& error)
{
    out = PlyCloud{};
    // slurp returns an empty string for an unreadable file, so this open is what tells a missing
    // file from an empty one.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const std::string bytes = slurp(path);
    if (!readHeader(bytes, out, error) || !readPayload(bytes, out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace kxrun_test
