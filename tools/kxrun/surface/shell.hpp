// What the level set tells about each sphere: whether it can be seen at all,
// and which way the surface faces at its centre.
#pragma once

#include "base/point_block.hpp"

#include <openvdb/openvdb.h>
#include <openvdb/tools/Interpolation.h>

#include <optional>
#include <vector>

namespace kxrun::surface {

// The block's spheres that can be seen, in their order. A sphere is dropped
// when its centre lies deeper inside than its radius plus one voxel, depth
// read (trilinearly) from the level set: a sphere that touches the surface
// has its centre exactly one radius deep, and the voxel absorbs the level
// set's sampling error, so doubtful spheres are kept. A sphere that comes
// within one voxel of an opening (a voxel of a channel the surface shows
// closed but a ray passes, see VoidMap::openings) is kept too.
// `openings` is null where there are none.
std::vector<KtVector> shellPoints(const openvdb::FloatGrid& surface,
                                  const openvdb::BoolTree* openings, const PointBlock& block);

// Outward unit normals at the points: the normalised gradient of the level
// set (central differences one voxel apart). A point with no gradient (deeper
// than the band, or where the differences cancel) gets the zero vector.
std::vector<openvdb::Vec3f> surfaceNormals(const openvdb::FloatGrid& surface,
                                           const KtVector* points, std::size_t count);

// Both questions for one point at a time, for one thread.
class SurfaceProbe {
public:
    // `openings` in the index space of `surface`, or null for none.
    explicit SurfaceProbe(const openvdb::FloatGrid& surface,
                          const openvdb::BoolTree* openings = nullptr);
    // shellPoints' test for a sphere of `radius` at `centre`.
    bool reachesSurface(const KtVector& centre, float radius) const;
    // surfaceNormals' normal at `point`.
    openvdb::Vec3f normalAt(const KtVector& point) const;

private:
    bool nearOpening(const KtVector& centre, float radius) const;

    using Sampler =
        openvdb::tools::GridSampler<openvdb::FloatGrid::ConstAccessor, openvdb::tools::BoxSampler>;
    // The sampler keeps a reference to the accessor, so the accessor comes
    // first.
    openvdb::FloatGrid::ConstAccessor accessor_;
    Sampler sample_;
    double voxel_;
    // Empty when there are no openings.
    std::optional<openvdb::tree::ValueAccessor<const openvdb::BoolTree>> openings_;
};

}  // namespace kxrun::surface
