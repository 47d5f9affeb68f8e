// A surface mesh as Wavefront OBJ (text, vertices shared by index) and as
// binary STL (little-endian; facets with their own unit normals, since STL
// shares nothing). Both return false on a write error.
#pragma once

#include "mesh.hpp"

#include <cstdio>

namespace kxrun::surface {

bool writeObj(std::FILE* out, const Mesh& mesh);

// An STL file counts its facets in 32 bits; a larger mesh is refused
// (false) before anything is written.
bool writeStl(std::FILE* out, const Mesh& mesh);

}  // namespace kxrun::surface
