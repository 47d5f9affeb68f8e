/*
 * Appends each slab's vertices and triangles to one growing mesh, recognising a vertex shared with
 * the slab before by the exact bits of its coordinates. Between slabs it remembers only the
 * vertices of the last one's highest column, so slabs must come in order along x.
 */
#include "mesh_join.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kxrun::surface {

namespace {

VertexKey keyOf(const openvdb::Vec3s& v)
{
    VertexKey k;
    std::memcpy(k.bits, v.asPointer(), sizeof k.bits);
    return k;
}

}  // namespace

const std::vector<std::uint32_t>& MeshJoiner::add(const Mesh& part, double dx, int x0)
{
    number_.assign(part.vertices.size(), 0);
    int top = std::numeric_limits<int>::min();
    for (const openvdb::Vec3s& v : part.vertices)
        top = std::max(top, vertexColumn(v, dx));
    // Vertices in the column below the slab are the last slab's.
    const bool onSeam = started_ && seamColumn_ == x0 - 1;
    SeamMap next;
    for (std::size_t i = 0; i < part.vertices.size(); ++i) {
        const openvdb::Vec3s& v = part.vertices[i];
        const int column = vertexColumn(v, dx);
        if (onSeam && column == seamColumn_) {
            const auto found = seam_.find(keyOf(v));
            if (found != seam_.end()) {
                number_[i] = found->second;
                continue;
            }
        }
        // The largest index given out is 4294967294. Past it the call stops before adding this
        // part's triangles and leaves fits_ false for the caller to check.
        if (mesh_.vertices.size() >= std::numeric_limits<std::uint32_t>::max()) {
            fits_ = false;
            return number_;
        }
        number_[i] = std::uint32_t(mesh_.vertices.size());
        mesh_.vertices.push_back(v);
        if (column == top)
            next.emplace(keyOf(v), number_[i]);
    }
    for (const openvdb::Vec3I& t : part.triangles)
        mesh_.triangles.emplace_back(number_[t[0]], number_[t[1]], number_[t[2]]);
    seam_ = std::move(next);
    seamColumn_ = top;
    started_ = true;
    return number_;
}

}  // namespace kxrun::surface
