/*
 * Makes repeatable point sets for the surface tests and judges the meshes built from them. lattice
 * and scatter produce points, and blocks cuts them into the cloud a builder is fed. meshFault
 * checks how the triangles join, using singleFan at each vertex in use, while signedVolume
 * measures size and winding.
 */
#include "fixtures.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

namespace surface_test {

std::vector<KtVector> lattice(int n, float spacing)
{
    std::vector<KtVector> points;
    // Half the lattice's width: 4 points 0.08 apart run from -0.12 to 0.12.
    const float offset = 0.5f * float(n - 1) * spacing;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                points.push_back({float(i) * spacing - offset, float(j) * spacing - offset,
                                  float(k) * spacing - offset});
    return points;
}

std::vector<KtVector> scatter(std::size_t count, float side, unsigned seed)
{
    std::uint32_t state = seed;
    const auto next = [&state, side] {
        // The state wraps modulo 2^32. Its low bits repeat soonest, so they are dropped, and the
        // 24 left fit a float exactly.
        state = state * 1664525u + 1013904223u;
        return (float(state >> 8) / float(1u << 24) - 0.5f) * side;
    };
    std::vector<KtVector> points(count);
    for (KtVector& p : points) {
        p.x = next();
        p.y = next();
        p.z = next();
    }
    return points;
}

kxrun::PointCloud blocks(const std::vector<KtVector>& points, float radius, std::size_t per_block)
{
    kxrun::PointCloud cloud;
    // per_block is the step and must be above zero. 800 points at 700 a block give blocks of 700
    // and 100.
    for (std::size_t at = 0; at < points.size(); at += per_block)
        cloud.push_back({points.data() + at, std::min(per_block, points.size() - at), radius});
    return cloud;
}

namespace {

using Edge = std::pair<unsigned, unsigned>;

// Each vertex's fan: the edges opposite it in its triangles, walked as a
// chain; one closed chain per vertex means it is not pinched.
bool singleFan(const std::vector<Edge>& opposite)
{
    std::map<unsigned, unsigned> next;
    // Two edges leaving the same vertex would make the chain fork.
    for (const Edge& e : opposite)
        if (!next.emplace(e.first, e.second).second)
            return false;
    unsigned at = opposite.front().first;
    std::size_t steps = 0;
    do {
        const auto it = next.find(at);
        if (it == next.end())
            return false;
        at = it->second;
        ++steps;
    } while (at != opposite.front().first && steps <= opposite.size());
    // Two separate fans of 3 edges close after 3 steps, not 6, and so fail here.
    return steps == opposite.size();
}

}  // namespace

std::string meshFault(const kxrun::surface::Mesh& mesh)
{
    if (mesh.triangles.empty())
        return "no triangles";
    std::map<Edge, int> directed;
    std::vector<std::vector<Edge>> fans(mesh.vertices.size());
    for (const auto& t : mesh.triangles) {
        for (int i = 0; i < 3; ++i) {
            const unsigned a = t[i], b = t[(i + 1) % 3], c = t[(i + 2) % 3];
            if (a == b)
                return "degenerate triangle";
            ++directed[{a, b}];
            fans[a].push_back({b, c});
        }
    }
    for (const auto& [edge, uses] : directed) {
        if (uses != 1)
            return "edge used twice in one direction";
        // With each direction used at most once, finding the reverse proves that exactly two
        // triangles share the edge.
        if (directed.count({edge.second, edge.first}) == 0)
            return "open edge";
    }
    for (std::size_t v = 0; v < fans.size(); ++v)
        if (!fans[v].empty() && !singleFan(fans[v]))
            return "pinched vertex " + std::to_string(v);
    return {};
}

double signedVolume(const kxrun::surface::Mesh& mesh)
{
    double volume = 0.0;
    for (const auto& t : mesh.triangles) {
        const openvdb::Vec3d a = mesh.vertices[t[0]], b = mesh.vertices[t[1]],
                             c = mesh.vertices[t[2]];
        // Each triangle forms a tetrahedron with the origin, and on a closed mesh the parts
        // outside cancel. Corners (1,0,0), (0,1,0), (0,0,1) give 1/6; swapping two gives -1/6.
        volume += a.dot(b.cross(c)) / 6.0;
    }
    return volume;
}

}  // namespace surface_test
