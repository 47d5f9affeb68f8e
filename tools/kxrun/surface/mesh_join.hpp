// The slabs' meshes put together into one mesh, a vertex on the seam
// between two slabs held once: for the formats that need the whole mesh
// before they write any of it.
#pragma once

#include "mesh.hpp"
#include "mesh_encode.hpp"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kxrun::surface {

class MeshJoiner {
public:
    // The part of the slab whose columns start at x0 (see meshSlab), of a
    // mesh of voxel size dx, in order along x. Returns, for each of the
    // part's vertices, its index in the whole: the vertices not seen
    // before are appended in the part's order.
    const std::vector<std::uint32_t>& add(const Mesh& part, double dx, int x0);

    // False once the mesh holds more vertices than 32-bit indices reach.
    bool fits() const { return fits_; }

    const Mesh& mesh() const { return mesh_; }
    Mesh& mesh() { return mesh_; }

private:
    using SeamMap = std::unordered_map<VertexKey, std::uint32_t, VertexKeyHash>;
    Mesh mesh_;
    std::vector<std::uint32_t> number_;
    SeamMap seam_;
    int seamColumn_ = 0;
    bool started_ = false;
    bool fits_ = true;
};

}  // namespace kxrun::surface
