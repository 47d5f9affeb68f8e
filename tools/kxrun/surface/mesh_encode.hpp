// A surface mesh as Wavefront OBJ (text, vertices shared by index) and as
// binary STL (little-endian; facets with their own unit normals, since STL
// shares nothing), written whole or slab by slab. All return false on a
// write error.
#pragma once

#include "mesh.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

namespace kxrun::surface {

// The colour of each of a mesh's vertices as 8-bit display values.
using VertexColours = std::vector<std::array<std::uint8_t, 3>>;

// How an OBJ lays out its vertices.
struct ObjStyle {
    // The scene's z axis becomes the file's y (x stays, y becomes -z), as
    // OBJ readers expect y up; false keeps the scene's own axes.
    bool y_up = true;
    // Each vertex's colour after its position (`v x y z r g b`, channels 0
    // to 1), the extension most readers take; none when false.
    bool colours = false;
};

bool writeObj(std::FILE* out, const Mesh& mesh, const ObjStyle& style = {false, false});

// An STL file counts its facets in 32 bits; a larger mesh is refused
// (false) before anything is written.
bool writeStl(std::FILE* out, const Mesh& mesh);

// An STL written part by part: the facet count, known only at the end, is
// written then, so the file must be seekable unless begin() was told it.
class StlStream {
public:
    explicit StlStream(std::FILE* out) : out_(out) {}
    bool begin(std::uint32_t facets = 0);
    bool add(const Mesh& part);
    // False also, with errno untouched, when the facets do not fit the
    // count's 32 bits.
    bool finish();
    std::uint64_t facets() const { return facets_; }

private:
    std::FILE* out_;
    std::uint32_t declared_ = 0;
    std::uint64_t facets_ = 0;
};

// A vertex's exact coordinates, to find it again in the next slab.
struct VertexKey {
    std::uint32_t bits[3];
    bool operator==(const VertexKey& o) const
    {
        return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2];
    }
};
struct VertexKeyHash {
    std::size_t operator()(const VertexKey& k) const;
};

// An OBJ written slab by slab (see meshSlab): a vertex of a slab's lowest
// column that the slab before it wrote is not written again, and the faces
// use its number.
class ObjStream {
public:
    explicit ObjStream(std::FILE* out, const ObjStyle& style = {false, false})
        : out_(out), style_(style)
    {
    }
    // The part of the slab whose columns start at x0, of a mesh of voxel
    // size dx; `colours` has one per vertex of the part when the style
    // asks for them.
    bool add(const Mesh& part, double dx, int x0, const VertexColours& colours = {});

private:
    using SeamMap = std::unordered_map<VertexKey, std::uint64_t, VertexKeyHash>;
    std::FILE* out_;
    ObjStyle style_;
    std::uint64_t written_ = 0;
    int seamColumn_ = 0;
    SeamMap seam_;
};

}  // namespace kxrun::surface
