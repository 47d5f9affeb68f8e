// The output node: a chunk's kept points as a host "points" node of spheres.
#pragma once

#include "kx.h"
#include "settings.h"

#include <cstdint>

// Returns a new "points" node holding a copy of points[0 .. count - 1]
// (count at least one), or null (with a message) when the host could not
// make the array, a name or the node.
KtNode* makePointsNode(const Settings& s, const KtVector* points, uint32_t count);

// The spheres' radius: twice the grid spacing over 2.5, times "spheremult".
float pointsRadius(const Settings& s);
