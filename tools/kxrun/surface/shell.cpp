#include "shell.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace kxrun::surface {

namespace {

// Voxels beyond its radius within which a sphere sees an opening. A channel
// the level set seals is at most about 1.7 voxels wide (twice the flood's
// passage), so two voxels reach its far wall from any voxel of it: the
// margin measured on the default node to leave a ray in 70,000 reaching a
// dropped sphere, where one voxel leaves one in 6,000.
constexpr double kOpeningMargin = 2.0;

openvdb::Vec3R world(const KtVector& p)
{
    return openvdb::Vec3R(p.x, p.y, p.z);
}

}  // namespace

SurfaceProbe::SurfaceProbe(const openvdb::FloatGrid& surface, const openvdb::BoolTree* openings)
    : accessor_(surface.getConstAccessor()),
      sample_(accessor_, surface.transform()),
      voxel_(surface.voxelSize()[0])
{
    if (openings != nullptr && !openings->empty())
        openings_.emplace(*openings);
}

bool SurfaceProbe::reachesSurface(const KtVector& centre, float radius) const
{
    return sample_.wsSample(world(centre)) >= -(double(radius) + voxel_) ||
           nearOpening(centre, radius);
}

// Whether an opening's voxel centre lies within the radius and
// kOpeningMargin voxels of `centre`. Openings are few and lie in few leaves,
// so most spheres are answered by the leaves' absence.
bool SurfaceProbe::nearOpening(const KtVector& centre, float radius) const
{
    if (!openings_)
        return false;
    const openvdb::Vec3d c = world(centre) / voxel_;
    const double reach = double(radius) / voxel_ + kOpeningMargin;
    const openvdb::Coord lo(openvdb::Coord::floor(c - openvdb::Vec3d(reach)));
    const openvdb::Coord hi(openvdb::Coord::ceil(c + openvdb::Vec3d(reach)));
    constexpr int dim = int(openvdb::BoolTree::LeafNodeType::DIM);
    const auto leafStart = [](int v) { return v & ~(dim - 1); };
    for (int lx = leafStart(lo.x()); lx <= hi.x(); lx += dim)
        for (int ly = leafStart(lo.y()); ly <= hi.y(); ly += dim)
            for (int lz = leafStart(lo.z()); lz <= hi.z(); lz += dim) {
                const auto* leaf = openings_->probeConstLeaf(openvdb::Coord(lx, ly, lz));
                if (leaf == nullptr)
                    continue;
                for (auto it = leaf->cbeginValueOn(); it; ++it) {
                    const openvdb::Vec3d d = it.getCoord().asVec3d() - c;
                    if (d.lengthSqr() <= reach * reach)
                        return true;
                }
            }
    return false;
}

openvdb::Vec3f SurfaceProbe::normalAt(const KtVector& point) const
{
    const openvdb::Vec3R c = world(point);
    const openvdb::Vec3R dx(voxel_, 0, 0), dy(0, voxel_, 0), dz(0, 0, voxel_);
    openvdb::Vec3f g(sample_.wsSample(c + dx) - sample_.wsSample(c - dx),
                     sample_.wsSample(c + dy) - sample_.wsSample(c - dy),
                     sample_.wsSample(c + dz) - sample_.wsSample(c - dz));
    const float length = g.length();
    return length > 0.0f ? g / length : openvdb::Vec3f(0.0f);
}

std::vector<KtVector> shellPoints(const openvdb::FloatGrid& surface,
                                  const openvdb::BoolTree* openings, const PointBlock& block)
{
    // Flags first, in parallel; the kept points are then gathered in order,
    // so the result does not depend on scheduling.
    std::vector<unsigned char> keep(block.count);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, block.count, 4096),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          const SurfaceProbe probe(surface, openings);
                          for (std::size_t i = range.begin(); i != range.end(); ++i)
                              keep[i] = probe.reachesSurface(block.points[i], block.radius);
                      });
    std::vector<KtVector> kept;
    for (std::size_t i = 0; i < block.count; ++i)
        if (keep[i])
            kept.push_back(block.points[i]);
    return kept;
}

std::vector<openvdb::Vec3f> surfaceNormals(const openvdb::FloatGrid& surface,
                                           const KtVector* points, std::size_t count)
{
    std::vector<openvdb::Vec3f> normals(count);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 4096),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          const SurfaceProbe probe(surface);
                          for (std::size_t i = range.begin(); i != range.end(); ++i)
                              normals[i] = probe.normalAt(points[i]);
                      });
    return normals;
}

}  // namespace kxrun::surface
