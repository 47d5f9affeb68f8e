// The output node: a chunk's kept points as a host "points" node of spheres.
#pragma once

#include "sampler.h"

// Consumes `points` (at least one, at most 2^32 - 1) and returns the new
// "points" node, or null (with a message) when the host could not take
// the array.
KtNode* makePointsNode(PointList& points);

// The spheres' radius: twice the grid spacing over 2.5, times "spheremult".
float pointsRadius();
