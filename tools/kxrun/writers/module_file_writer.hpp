// The outputs the surface module writes (.vdb, .obj, .stl, .glb,
// .mesh.ply): kxrun opens the temporary file before the expansion, as for
// every output, and commits it with the others; the module fills it in
// between, while the surface is built.
#pragma once

#include "writers/writer.hpp"

#include <string>

namespace kxrun {

WriterPtr makeModuleVdbWriter(const std::string& path, const OutputSettings& settings);
WriterPtr makeModuleObjWriter(const std::string& path, const OutputSettings& settings);
WriterPtr makeModuleStlWriter(const std::string& path, const OutputSettings& settings);
WriterPtr makeModuleGlbWriter(const std::string& path, const OutputSettings& settings);
WriterPtr makeModuleMeshPlyWriter(const std::string& path, const OutputSettings& settings);

}  // namespace kxrun
