// Small sphere sets with known surfaces, and the checks every mesh must pass.
#pragma once

#include "base/point_block.hpp"
#include "mesh.hpp"

#include <string>
#include <vector>

namespace surface_test {

// An n*n*n lattice of points `spacing` apart, centred on the origin.
std::vector<KtVector> lattice(int n, float spacing);

// `count` points scattered by a fixed linear congruential sequence in a cube
// of side `side` about the origin: an irregular cluster with tunnels, holes
// and thin necks, as fractal surfaces have.
std::vector<KtVector> scatter(std::size_t count, float side, unsigned seed);

// Splits the points into blocks of at most `per_block` points each.
kxrun::PointCloud blocks(const std::vector<KtVector>& points, float radius, std::size_t per_block);

// Empty when the mesh is closed and manifold (every edge in exactly two
// triangles, used once in each direction, and the triangles around every
// vertex forming one fan); otherwise the first fault found.
std::string meshFault(const kxrun::surface::Mesh& mesh);

// The volume the mesh encloses, positive when its faces are wound outward.
double signedVolume(const kxrun::surface::Mesh& mesh);

}  // namespace surface_test
