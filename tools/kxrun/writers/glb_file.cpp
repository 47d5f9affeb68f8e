/*
 * Builds the JSON text of a binary glTF file in memory and writes the arrays straight from the
 * caller's vectors. describe passes each array to Layout, which notes its pointer and offset and
 * returns an accessor number, and those numbers go into the mesh entries. writeGlb then writes the
 * header, the padded JSON and the noted blocks in the order they were added, which is what makes
 * the offsets in the JSON right. The blocks point into the GlbContent, so it must stay alive and
 * unchanged until the writing is done.
 */
#include "writers/glb_file.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace kxrun {
namespace {

// Codes that glTF shares with OpenGL for buffer targets and component types; they go into the JSON
// as numbers.
constexpr std::uint32_t kArrayBuffer = 34962;
constexpr std::uint32_t kElementArrayBuffer = 34963;
constexpr std::uint32_t kFloat = 5126;
constexpr std::uint32_t kUnsignedInt = 5125;

std::string number(float v)
{
    char digits[32];
    // Shortest text that reads back as the same float: the validator checks
    // min and max against the data exactly.
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    return std::string(digits, r.ptr);
}

std::string quoted(const std::string& s)
{
    std::string out = "\"";
    // As a signed char, a byte of non-ASCII text would be negative, count as a control character
    // and index hex out of range.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i > 0 ? "," : "") + items[i];
    return out;
}

// The JSON's arrays as they are laid out in the binary chunk.
class Layout {
public:
    // One array as its own buffer view and accessor; returns the accessor.
    std::size_t add(const void* data, std::size_t bytes, std::size_t count, const char* type,
                    std::uint32_t component, std::uint32_t target, std::string bounds = {})
    {
        views_.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(offset_) +
                         ",\"byteLength\":" + std::to_string(bytes) +
                         ",\"target\":" + std::to_string(target) + "}");
        // The view is pushed first, so its index is already size - 1 here. bounds is ready JSON
        // text that brings its own leading comma, or is empty.
        accessors_.push_back("{\"bufferView\":" + std::to_string(views_.size() - 1) +
                             ",\"componentType\":" + std::to_string(component) + ",\"count\":" +
                             std::to_string(count) + ",\"type\":\"" + type + "\"" + bounds + "}");
        // No gap is left between blocks: each offset is the sum of the sizes before it, and
        // writeGlb relies on that by writing them back to back.
        blocks_.push_back({data, bytes});
        offset_ += bytes;  // every component is 4 bytes: each view stays aligned
        return accessors_.size() - 1;
    }
    // per is the number of floats in one element, and the length of v must be a multiple of it: 12
    // floats at 3 each make 4 elements in 48 bytes.
    std::size_t floats(const std::vector<float>& v, int per, const char* type)
    {
        return add(v.data(), v.size() * 4, v.size() / std::size_t(per), type, kFloat, kArrayBuffer);
    }
    // Positions carry their bounds, as glTF requires.
    std::size_t positions(const std::vector<float>& v)
    {
        // The limits are finite rather than infinite, so that even for an empty vector number
        // prints something JSON can hold.
        float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                       std::numeric_limits<float>::max()};
        float hi[3] = {-lo[0], -lo[1], -lo[2]};
        for (std::size_t i = 0; i < v.size(); ++i) {
            // The index modulo 3 gives the axis: value 7 is the y of vertex 2.
            lo[i % 3] = std::min(lo[i % 3], v[i]);
            hi[i % 3] = std::max(hi[i % 3], v[i]);
        }
        const std::string bounds = ",\"min\":[" + number(lo[0]) + "," + number(lo[1]) + "," +
                                   number(lo[2]) + "],\"max\":[" + number(hi[0]) + "," +
                                   number(hi[1]) + "," + number(hi[2]) + "]";
        return add(v.data(), v.size() * 4, v.size() / 3, "VEC3", kFloat, kArrayBuffer, bounds);
    }
    std::size_t indices(const std::vector<std::uint32_t>& v)
    {
        // The count is of indices and not of triangles: two triangles count 6.
        return add(v.data(), v.size() * 4, v.size(), "SCALAR", kUnsignedInt, kElementArrayBuffer);
    }

    std::uint64_t bytes() const { return offset_; }
    const std::vector<std::string>& views() const { return views_; }
    const std::vector<std::string>& accessors() const { return accessors_; }
    struct Block {
        const void* data;
        std::size_t bytes;
    };
    const std::vector<Block>& blocks() const { return blocks_; }

private:
    // 64 bits wide, so content beyond 4 GiB is summed in full and writeGlb can refuse it, where 32
    // bits would wrap to a small number.
    std::uint64_t offset_ = 0;
    std::vector<std::string> views_, accessors_;
    std::vector<Block> blocks_;
};

// Text and layout belong together: the offsets in json hold only for the blocks of this layout.
struct Described {
    Layout layout;
    std::string json;
};

// A plain, rough, non-metallic material: the vertex colours give the hue.
constexpr const char* kMaterial =
    "{\"name\":\"surface\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,1,1,1],"
    "\"metallicFactor\":0,\"roughnessFactor\":0.8}}";

Described describe(const GlbContent& c)
{
    Described d;
    Layout& l = d.layout;
    std::vector<std::string> meshes, nodes;
    // The indices alone decide whether there is a mesh. Its positions, normals and colours must
    // then describe the same number of vertices, as glTF requires of one primitive's attributes.
    if (!c.mesh_indices.empty()) {
        // The order of these calls fixes the accessor numbers and the order in the binary chunk: 0
        // to 3 for the mesh, then 4 to 6 for the points, or 0 to 2 for the points when there is no
        // mesh.
        const std::size_t p = l.positions(c.mesh_positions);
        const std::size_t n = l.floats(c.mesh_normals, 3, "VEC3");
        const std::size_t col = l.floats(c.mesh_colours, 3, "VEC3");
        const std::size_t i = l.indices(c.mesh_indices);
        meshes.push_back("{\"name\":\"surface\",\"primitives\":[{\"attributes\":{\"POSITION\":" +
                         std::to_string(p) + ",\"NORMAL\":" + std::to_string(n) +
                         ",\"COLOR_0\":" + std::to_string(col) +
                         "},\"indices\":" + std::to_string(i) + ",\"material\":0,\"mode\":4}]}");
        nodes.push_back("{\"name\":\"surface\",\"mesh\":" + std::to_string(meshes.size() - 1) +
                        "}");
    }
    // As with the indices above, the radii decide whether the points are written.
    if (!c.point_radii.empty()) {
        const std::size_t p = l.positions(c.point_positions);
        const std::size_t col = l.floats(c.point_colours, 3, "VEC3");
        const std::size_t r = l.floats(c.point_radii, 1, "SCALAR");
        // Mode 0 draws points, where the surface's mode 4 draws triangles.
        meshes.push_back("{\"name\":\"points\",\"primitives\":[{\"attributes\":{\"POSITION\":" +
                         std::to_string(p) + ",\"COLOR_0\":" + std::to_string(col) +
                         ",\"_RADIUS\":" + std::to_string(r) + "},\"material\":0,\"mode\":0}]}");
        nodes.push_back("{\"name\":\"points\",\"mesh\":" + std::to_string(meshes.size() - 1) + "}");
    }
    std::vector<std::string> notes;
    for (const std::string& s : c.notes)
        notes.push_back(quoted(s));
    std::string& j = d.json;
    j = "{\"asset\":{\"version\":\"2.0\",\"generator\":" + quoted(c.generator) +
        ",\"extras\":{\"kxrun\":[" + joined(notes) + "]}},\"scene\":0,\"scenes\":[{";
    // glTF allows no empty arrays, so with neither mesh nor points the node list is left out here,
    // and nodes, meshes and buffers below.
    if (!nodes.empty()) {
        std::vector<std::string> roots;
        for (std::size_t i = 0; i < nodes.size(); ++i)
            roots.push_back(std::to_string(i));
        j += "\"nodes\":[" + joined(roots) + "]";
    }
    j += "}]";
    if (!nodes.empty()) {
        j += ",\"nodes\":[" + joined(nodes) + "],\"meshes\":[" + joined(meshes) +
             "],\"materials\":[" + kMaterial + "],\"accessors\":[" + joined(l.accessors()) +
             "],\"bufferViews\":[" + joined(l.views()) +
             "],\"buffers\":[{\"byteLength\":" + std::to_string(l.bytes()) + "}]";
    }
    j += "}";
    return d;
}

// Puts the lowest byte first whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
void putU32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xffu);
}

bool writeHeader(std::FILE* out, std::uint32_t total, std::uint32_t jsonBytes)
{
    // The 12 bytes of the file header (magic, version, total length) and the 8 bytes that open the
    // JSON chunk (length, type).
    unsigned char h[20];
    std::memcpy(h, "glTF", 4);
    putU32(h + 4, 2);
    putU32(h + 8, total);
    putU32(h + 12, jsonBytes);
    std::memcpy(h + 16, "JSON", 4);
    return std::fwrite(h, 1, sizeof h, out) == sizeof h;
}

}  // namespace

// The text comes without the trailing spaces writeGlb may add; the offsets in it are the same.
std::string glbJson(const GlbContent& content)
{
    return describe(content).json;
}

bool writeGlb(std::FILE* out, const GlbContent& content, std::string& reason)
{
    Described d = describe(content);
    // Each chunk is padded to four bytes: the JSON with spaces, the binary
    // chunk with zeros.
    while (d.json.size() % 4 != 0)
        d.json += ' ';
    // Every array has components of four bytes, so this length is a multiple of four by itself.
    const std::uint64_t bin = d.layout.bytes();
    // 12 bytes for the file header and 8 before each chunk: 600 bytes of JSON and 240 of arrays
    // make 12 + 8 + 600 + 8 + 240 = 868. Without arrays there is no binary chunk at all.
    const std::uint64_t total = 12 + 8 + d.json.size() + (bin > 0 ? 8 + bin : 0);
    // Tested before the first write, so content that is too large leaves the file untouched, and
    // the casts to 32 bits below lose nothing.
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        reason = "the mesh and points take " + std::to_string(total) +
                 " bytes, more than a binary glTF file holds (4 GiB)";
        return false;
    }
    if (!writeHeader(out, std::uint32_t(total), std::uint32_t(d.json.size())) ||
        std::fwrite(d.json.data(), 1, d.json.size(), out) != d.json.size())
        return false;
    if (bin == 0)
        return true;
    unsigned char chunk[8];
    putU32(chunk, std::uint32_t(bin));
    // The chunk type is four bytes long, the last of them zero, so the explicit \0 is part of it.
    std::memcpy(chunk + 4, "BIN\0", 4);
    if (std::fwrite(chunk, 1, sizeof chunk, out) != sizeof chunk)
        return false;
    for (const Layout::Block& b : d.layout.blocks()) {
        // An empty array has nothing to write, and its data pointer may be null.
        if (b.bytes > 0 && std::fwrite(b.data, 1, b.bytes, out) != b.bytes)
            return false;
    }
    return true;
}

}  // namespace kxrun
