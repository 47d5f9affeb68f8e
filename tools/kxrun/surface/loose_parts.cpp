#include "loose_parts.hpp"

#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace kxrun::surface {

namespace {

// Union-find over the vertices, each set named by its least member so the
// names do not depend on the order of the unions.
class Parts {
public:
    explicit Parts(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0u); }
    std::uint32_t find(std::uint32_t v)
    {
        while (parent_[v] != v) {
            parent_[v] = parent_[parent_[v]];
            v = parent_[v];
        }
        return v;
    }
    void join(std::uint32_t a, std::uint32_t b)
    {
        a = find(a);
        b = find(b);
        if (a < b)
            parent_[b] = a;
        else if (b < a)
            parent_[a] = b;
    }

private:
    std::vector<std::uint32_t> parent_;
};

// Six times the signed volume of the tetrahedron from the origin to the
// triangle: summed over a closed part, six times its volume.
double tripleProduct(const Mesh& mesh, const openvdb::Vec3I& t)
{
    const openvdb::Vec3d a(mesh.vertices[t[0]]), b(mesh.vertices[t[1]]), c(mesh.vertices[t[2]]);
    return a.dot(b.cross(c));
}

}  // namespace

LooseParts dropLooseParts(Mesh& mesh, double min_volume)
{
    LooseParts out;
    Parts parts(mesh.vertices.size());
    for (const openvdb::Vec3I& t : mesh.triangles) {
        parts.join(t[0], t[1]);
        parts.join(t[0], t[2]);
    }
    std::vector<double> volume(mesh.vertices.size(), 0.0);
    for (const openvdb::Vec3I& t : mesh.triangles)
        volume[parts.find(t[0])] += tripleProduct(mesh, t);
    std::vector<unsigned char> keep(mesh.vertices.size(), 0);
    std::vector<unsigned char> used(mesh.vertices.size(), 0);
    for (const openvdb::Vec3I& t : mesh.triangles)
        used[t[0]] = used[t[1]] = used[t[2]] = 1;
    for (std::uint32_t v = 0; v < mesh.vertices.size(); ++v) {
        if (used[v] == 0 || parts.find(v) != v)
            continue;
        ++out.parts;
        // A part wound inward (the wall of a hollow) encloses a negative
        // volume: its size is what counts.
        keep[v] = std::abs(volume[v]) / 6.0 >= min_volume;
        out.dropped += keep[v] == 0;
    }
    if (out.dropped == 0)
        return out;
    std::vector<std::uint32_t> renumbered(mesh.vertices.size(), 0);
    std::uint32_t next = 0;
    for (std::uint32_t v = 0; v < mesh.vertices.size(); ++v) {
        if (used[v] != 0 && keep[parts.find(v)] != 0) {
            renumbered[v] = next;
            mesh.vertices[next++] = mesh.vertices[v];
        }
    }
    mesh.vertices.resize(next);
    std::size_t kept = 0;
    for (const openvdb::Vec3I& t : mesh.triangles) {
        if (keep[parts.find(t[0])] != 0)
            mesh.triangles[kept++] =
                openvdb::Vec3I(renumbered[t[0]], renumbered[t[1]], renumbered[t[2]]);
    }
    mesh.triangles.resize(kept);
    return out;
}

}  // namespace kxrun::surface
