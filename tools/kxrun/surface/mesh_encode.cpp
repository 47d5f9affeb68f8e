/*
 * Turns meshes into binary STL and text OBJ on an open stdio stream, whole or part by part. STL
 * facets are fixed-size records, so they are encoded in parallel and written in batches, with the
 * count in the header put right at the end. OBJ is written serially, because vertices are numbered
 * as they go out and the numbers of a slab's top column are carried over to the next slab. Slabs
 * must therefore be added in rising x order for their seams to be joined.
 */
#include "mesh_encode.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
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
    // A vertex or face line is well under 256 bytes and the size is checked after each, so the
    // text stays within what is reserved here.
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
    // True without writing anything while less than 4 MiB is held; false only when a flush came up
    // short.
    bool maybeFlush() { return data_.size() < kSize || flush(); }
    bool flush()
    {
        // The text is dropped even after a short write, so a failed flush cannot be tried again
        // and the caller has to stop.
        const bool ok = std::fwrite(data_.data(), 1, data_.size(), out_) == data_.size();
        data_.clear();
        return ok;
    }

private:
    static constexpr std::size_t kSize = std::size_t(4) << 20;
    std::FILE* out_;
    std::string data_;
};

// Corners running counter-clockwise seen from outside make the cross product point outward. A
// triangle without area gets a zero normal instead of a division by zero.
openvdb::Vec3f facetNormal(const Mesh& mesh, const openvdb::Vec3I& t)
{
    const openvdb::Vec3f a = mesh.vertices[t[0]], b = mesh.vertices[t[1]], c = mesh.vertices[t[2]];
    openvdb::Vec3f n = (b - a).cross(c - a);
    const float length = n.length();
    return length > 0.0f ? n / length : openvdb::Vec3f(0.0f);
}

// Twelve floats of 4 bytes (the normal and three corners) and a 2-byte attribute count.
constexpr std::size_t kFacetBytes = 50;
constexpr std::size_t kHeaderBytes = 80;

// Shifting out the lowest byte first gives little-endian output on any host: 0x01020304 becomes 04
// 03 02 01.
void putU32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xffu);
}

void putF32(unsigned char* p, float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    putU32(p, bits);
}

void encodeFacet(const Mesh& mesh, const openvdb::Vec3I& t, unsigned char* out)
{
    const openvdb::Vec3f n = facetNormal(mesh, t);
    for (int i = 0; i < 3; ++i)
        putF32(out + 4 * i, n[i]);
    // Corners follow the 12-byte normal: corner 1 starts at byte 24, with its y at 28.
    for (int corner = 0; corner < 3; ++corner)
        for (int i = 0; i < 3; ++i)
            putF32(out + 12 + 12 * corner + 4 * i, mesh.vertices[t[corner]][i]);
    out[48] = out[49] = 0;  // attribute byte count
}

// Taken bit for bit, so a seam vertex is found again only if both slabs give it identical
// coordinates, with no tolerance.
VertexKey keyOf(const openvdb::Vec3s& v)
{
    VertexKey k;
    std::memcpy(k.bits, v.asPointer(), sizeof k.bits);
    return k;
}

}  // namespace

std::size_t VertexKeyHash::operator()(const VertexKey& k) const
{
    std::uint64_t h = k.bits[0];
    h = h * 0x9e3779b97f4a7c15ull ^ k.bits[1];
    h = h * 0x9e3779b97f4a7c15ull ^ k.bits[2];
    return std::size_t(h ^ (h >> 29));
}

bool StlStream::begin(std::uint32_t facets)
{
    // Kept so that finish() can tell whether the count in the header already holds.
    declared_ = facets;
    unsigned char header[kHeaderBytes + 4] = {};
    putU32(header + kHeaderBytes, facets);
    return std::fwrite(header, 1, sizeof header, out_) == sizeof header;
}

bool StlStream::add(const Mesh& part)
{
    // Encoded on every core in batches of a few tens of megabytes, written
    // in order.
    constexpr std::size_t kBatch = std::size_t(1) << 20;
    // Reused from batch to batch: 2,500,000 triangles go out as 1,048,576, 1,048,576 and 402,848,
    // so at most about 52 MB is held.
    std::vector<unsigned char> bytes;
    for (std::size_t first = 0; first < part.triangles.size(); first += kBatch) {
        const std::size_t n = std::min(kBatch, part.triangles.size() - first);
        bytes.resize(n * kFacetBytes);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t i = range.begin(); i != range.end(); ++i)
                                  encodeFacet(part, part.triangles[first + i],
                                              bytes.data() + i * kFacetBytes);
                          });
        if (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size())
            return false;
    }
    facets_ += part.triangles.size();
    return true;
}

bool StlStream::finish()
{
    if (facets_ > std::numeric_limits<std::uint32_t>::max())
        return false;
    // With a right count in the header nothing is sought, which lets the stream be a pipe.
    if (facets_ == declared_)
        return true;
    unsigned char count[4];
    putU32(count, static_cast<std::uint32_t>(facets_));
    // Only the four count bytes after the 80-byte header are overwritten, then the position
    // returns to the end of the file.
    return std::fseek(out_, long(kHeaderBytes), SEEK_SET) == 0 &&
           std::fwrite(count, 1, sizeof count, out_) == sizeof count &&
           std::fseek(out_, 0, SEEK_END) == 0;
}

// Works in two passes: the vertices first, giving each its number in the file, either new or found
// in the last slab's seam, then the faces through those numbers.
bool ObjStream::add(const Mesh& part, double dx, int x0, const VertexColours& colours)
{
    if (style_.colours && colours.size() != part.vertices.size())
        return false;
    // Vertices in the column below the slab are the last slab's; the seam
    // to the next slab is the part's own top column.
    std::vector<std::uint64_t> number(part.vertices.size());
    SeamMap next;
    int top = std::numeric_limits<int>::min();
    for (const openvdb::Vec3s& v : part.vertices)
        top = std::max(top, vertexColumn(v, dx));
    // The first part, or one whole mesh, has no seam below it.
    const bool onSeam = x0 > std::numeric_limits<int>::min() && seamColumn_ == x0 - 1;
    Buffer b(out_);
    for (std::size_t i = 0; i < part.vertices.size(); ++i) {
        const openvdb::Vec3s& v = part.vertices[i];
        const int column = vertexColumn(v, dx);
        // A vertex in the seam column that the last slab did not write falls through and is
        // written as a new one.
        if (onSeam && column == seamColumn_) {
            const auto found = seam_.find(keyOf(v));
            if (found != seam_.end()) {
                number[i] = found->second;
                continue;
            }
        }
        number[i] = ++written_;  // OBJ counts from 1
        if (column == top)
            next.emplace(keyOf(v), number[i]);
        // (1, 2, 3) becomes (1, 3, -2). This is a rotation, not a mirroring, so the faces keep
        // their winding.
        const openvdb::Vec3s p = style_.y_up ? openvdb::Vec3s(v[0], v[2], -v[1]) : v;
        b.text("v ");
        b.number(p[0]);
        b.text(" ");
        b.number(p[1]);
        b.text(" ");
        b.number(p[2]);
        if (style_.colours) {
            for (std::uint8_t c : colours[i]) {
                b.text(" ");
                b.number(float(c) / 255.0f);
            }
        }
        b.text("\n");
        if (!b.maybeFlush())
            return false;
    }
    for (const openvdb::Vec3I& t : part.triangles) {
        b.text("f");
        for (int i = 0; i < 3; ++i) {
            b.text(" ");
            b.number(number[t[i]]);
        }
        b.text("\n");
        if (!b.maybeFlush())
            return false;
    }
    // Replaced only after the vertex pass, whose lookups need the last slab's numbers.
    seam_ = std::move(next);
    seamColumn_ = top;
    return b.flush();
}

bool writeObj(std::FILE* out, const Mesh& mesh, const ObjStyle& style)
{
    ObjStream obj(out, style);
    // The lowest int as x0 turns the seam lookup off, so the voxel size of 1.0 has no effect on
    // what is written.
    return obj.add(mesh, 1.0, std::numeric_limits<int>::min());
}

bool writeStl(std::FILE* out, const Mesh& mesh)
{
    // Tested before the cast below, which would otherwise wrap the count.
    if (mesh.triangles.size() > std::numeric_limits<std::uint32_t>::max())
        return false;
    StlStream stl(out);
    return stl.begin(static_cast<std::uint32_t>(mesh.triangles.size())) && stl.add(mesh) &&
           stl.finish();
}

}  // namespace kxrun::surface
