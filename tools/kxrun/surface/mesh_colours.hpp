// The colours of a mesh's vertices, from the ramp that colours the points:
// a vertex on the surface takes the colour a sphere centred there would,
// so the mesh and the cloud read alike side by side.
#pragma once

#include "base/colour.hpp"
#include "mesh.hpp"
#include "mesh_encode.hpp"

namespace kxrun {

// One colour per vertex of `mesh`, as 8-bit display values.
surface::VertexColours vertexColours(const surface::Mesh& mesh, const CloudColouring& colouring);

// The same in linear light, three floats a vertex (as glTF's COLOR_0 holds
// them).
std::vector<float> linearVertexColours(const surface::Mesh& mesh, const CloudColouring& colouring);

}  // namespace kxrun
