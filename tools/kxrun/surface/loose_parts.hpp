// Small loose parts of a closed mesh: the specks a smoothed surface leaves
// where a lone sphere or a thin thread of them stood. They are told by
// the volume they enclose, which a closed part has whatever its shape.
#pragma once

#include "mesh.hpp"

#include <cstddef>

namespace kxrun::surface {

struct LooseParts {
    std::size_t parts = 0;    // connected parts before
    std::size_t dropped = 0;  // of them, those removed
};

// Removes the parts (sets of triangles joined by shared vertices) that
// enclose less than `min_volume` (in the mesh's units cubed), and the
// vertices only they used. What stays keeps its order.
LooseParts dropLooseParts(Mesh& mesh, double min_volume);

}  // namespace kxrun::surface
