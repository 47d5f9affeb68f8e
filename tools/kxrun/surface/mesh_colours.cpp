/*
 * Colours mesh vertices by their distance from the colouring's centre, which the ramp turns into a
 * tint and the tint into either 8-bit display values or linear floats.
 */
#include "mesh_colours.hpp"

#include <tbb/parallel_for.h>

namespace kxrun {
namespace {

float tintAt(const openvdb::Vec3s& v, const CloudColouring& colouring)
{
    return colouring.ramp.tint(distanceFrom(KtVector{v.x(), v.y(), v.z()}, colouring.centre));
}

}  // namespace

surface::VertexColours vertexColours(const surface::Mesh& mesh, const CloudColouring& colouring)
{
    surface::VertexColours out(mesh.vertices.size());
    // Each iteration writes only its own slot of a vector already at full size, so the loop needs
    // no lock.
    tbb::parallel_for(std::size_t(0), mesh.vertices.size(), [&](std::size_t i) {
        const Rgb8 c = colouring.ramp.colour(tintAt(mesh.vertices[i], colouring));
        out[i] = {c.r, c.g, c.b};
    });
    return out;
}

std::vector<float> linearVertexColours(const surface::Mesh& mesh, const CloudColouring& colouring)
{
    // Vertex i fills floats 3i to 3i + 2: vertex 2 takes 6, 7 and 8.
    std::vector<float> out(3 * mesh.vertices.size());
    tbb::parallel_for(std::size_t(0), mesh.vertices.size(), [&](std::size_t i) {
        const LinearRgb c = rampColour(tintAt(mesh.vertices[i], colouring));
        out[3 * i] = c.r;
        out[3 * i + 1] = c.g;
        out[3 * i + 2] = c.b;
    });
    return out;
}

}  // namespace kxrun
