// A binary glTF 2.0 file (.glb): one JSON chunk describing a scene of up to
// two nodes, a triangle mesh (positions, unit normals, colours) and points
// (positions, colours and each point's radius as the custom attribute
// _RADIUS), and one binary chunk holding their arrays. Coordinates are
// taken as given: the caller turns them into glTF's frame (y up, metres).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kxrun {

struct GlbContent {
    // Three floats a vertex each; colours in linear light, 0 to 1.
    std::vector<float> mesh_positions;
    std::vector<float> mesh_normals;
    std::vector<float> mesh_colours;
    std::vector<std::uint32_t> mesh_indices;  // three a triangle
    std::vector<float> point_positions;
    std::vector<float> point_colours;
    std::vector<float> point_radii;  // one a point
    std::string generator;           // the asset's generator, e.g. "kxrun 0.1.0"
    std::vector<std::string> notes;  // kept in the asset's extras ("kxrun": [...])
};

// The JSON chunk's text, for the content's arrays in the order writeGlb
// lays them out.
std::string glbJson(const GlbContent& content);

// Writes the whole file. False with `reason` set when the content does not
// fit glTF's 32-bit lengths, or with errno set on a write error.
bool writeGlb(std::FILE* out, const GlbContent& content, std::string& reason);

}  // namespace kxrun
