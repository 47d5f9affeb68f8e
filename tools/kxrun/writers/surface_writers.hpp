// The writers of the spheres' surface, which the surface module runs.
#pragma once

#include "writers/writer.hpp"

#include <string>

namespace kxrun {

// One OpenVDB file: the points grid "points" (each sphere's radius as
// "pscale", its normal as "N") and the level set "surface".
WriterPtr makeVdbWriter(const std::string& path, const OutputSettings& settings);

// The surface's triangle mesh as Wavefront OBJ text and as binary STL.
WriterPtr makeObjWriter(const std::string& path, const OutputSettings& settings);
WriterPtr makeStlWriter(const std::string& path, const OutputSettings& settings);

// The mesh as a binary PLY with a colour per vertex (x y z red green blue,
// faces as vertex_indices).
WriterPtr makeMeshPlyWriter(const std::string& path, const OutputSettings& settings);

// Binary glTF: the mesh with normals and colours, and the spheres as points
// with their colours and radii, y up, in metres.
WriterPtr makeGlbWriter(const std::string& path, const OutputSettings& settings);

}  // namespace kxrun
