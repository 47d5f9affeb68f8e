// --skip-existing: whether a frame of a sequence was already made.
#pragma once

#include "cli/args.hpp"

#include <kx/host.hpp>

namespace kxrun {

// True when every output of the frame `f` exists and records exactly the
// run `f` would make: the same node type and values (and the same view and
// size for the picture, the same radius name and normals for the PLY).
// Outputs that record no run (meshes, VDB, the viewer page) cannot be
// told from another run's, so a frame with one is always made again.
bool frameIsMade(const Options& f, const kx::NodeType& type);

}  // namespace kxrun
