/*
 * Turns a finished mesh into OBJ text or binary STL, appending records to a memory buffer that
 * goes to the stream in pieces of about 4 MiB. Both writers check for a flush after every vertex,
 * face or facet and end with an unconditional one for what is left. The stream itself is neither
 * flushed nor closed here, so the caller has to do that to see late write errors.
 */
#include "mesh_writers.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace kxrun::surface {

namespace {

// Output gathered into large pieces: one fwrite per few megabytes.
class Buffer {
public:
    // The spare 256 bytes let the record that crosses kSize fit without a reallocation, as the
    // size is checked only between records; an STL facet, for example, takes 50 bytes.
    explicit Buffer(std::FILE* out) : out_(out) { data_.reserve(kSize + 256); }
    void text(const char* s) { data_.append(s); }
    void number(float v)
    {
        char digits[32];
        // Shortest text that reads back as the same float.
        const auto r = std::to_chars(digits, digits + sizeof digits, v);
        data_.append(digits, r.ptr);
    }
    void number(std::uint64_t v)
    {
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, v);
        data_.append(digits, r.ptr);
    }
    void u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data_.push_back(static_cast<char>((v >> (8 * i)) & 0xffu));
    }
    void f32(float v)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u32(bits);
    }
    void zeros(std::size_t n) { data_.append(n, '\0'); }
    bool maybeFlush() { return data_.size() < kSize || flush(); }
    bool flush()
    {
        const bool ok = std::fwrite(data_.data(), 1, data_.size(), out_) == data_.size();
        data_.clear();
        return ok;
    }

private:
    static constexpr std::size_t kSize = std::size_t(4) << 20;
    std::FILE* out_;
    std::string data_;
};

// The winding sets the direction: (0,0,0), (1,0,0), (0,1,0) give (0,0,1). A triangle of zero area
// has no direction and gets the zero vector instead of a division by zero.
openvdb::Vec3f facetNormal(const Mesh& mesh, const openvdb::Vec3I& t)
{
    const openvdb::Vec3f a = mesh.vertices[t[0]], b = mesh.vertices[t[1]], c = mesh.vertices[t[2]];
    openvdb::Vec3f n = (b - a).cross(c - a);
    const float length = n.length();
    return length > 0.0f ? n / length : openvdb::Vec3f(0.0f);
}

}  // namespace

bool writeObj(std::FILE* out, const Mesh& mesh)
{
    Buffer b(out);
    for (const openvdb::Vec3s& v : mesh.vertices) {
        b.text("v ");
        b.number(v[0]);
        b.text(" ");
        b.number(v[1]);
        b.text(" ");
        b.number(v[2]);
        b.text("\n");
        if (!b.maybeFlush())
            return false;
    }
    for (const openvdb::Vec3I& t : mesh.triangles) {
        b.text("f");
        for (int i = 0; i < 3; ++i) {
            b.text(" ");
            // Widened before the addition, so index 4294967295 becomes 4294967296 rather than
            // wrapping to 0.
            b.number(std::uint64_t(t[i]) + 1);  // OBJ counts from 1
        }
        b.text("\n");
        if (!b.maybeFlush())
            return false;
    }
    return b.flush();
}

bool writeStl(std::FILE* out, const Mesh& mesh)
{
    if (mesh.triangles.size() > std::numeric_limits<std::uint32_t>::max())
        return false;
    Buffer b(out);
    b.zeros(80);  // header, unused
    b.u32(static_cast<std::uint32_t>(mesh.triangles.size()));
    // Twelve floats and two bytes make 50 per facet, so 12 facets give a file of 84 + 600 = 684
    // bytes.
    for (const openvdb::Vec3I& t : mesh.triangles) {
        const openvdb::Vec3f n = facetNormal(mesh, t);
        for (int i = 0; i < 3; ++i)
            b.f32(n[i]);
        for (int corner = 0; corner < 3; ++corner)
            for (int i = 0; i < 3; ++i)
                b.f32(mesh.vertices[t[corner]][i]);
        b.zeros(2);  // attribute byte count
        if (!b.maybeFlush())
            return false;
    }
    return b.flush();
}

}  // namespace kxrun::surface
