#include "crossing_distance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kxrun::surface {

namespace {

using Best = std::array<float, FloatLeaf::SIZE>;

// The voxels of one axis a crossing's box of half-width `reach` covers in
// the leaf spanning [lo, hi]; empty when from > to.
struct Span {
    int from, to;
};

Span spanOf(float p, float reach, float lo, float hi)
{
    return {int(std::ceil(std::max(p - reach, lo))), int(std::floor(std::min(p + reach, hi)))};
}

// Whether no crossing in `b` has a box reaching the leaf spanning [lo, hi]
// on some axis. Rounding is monotonic, so the corners' boxes bound every
// crossing's box.
bool outOfReach(const CrossingBounds& b, float reach, const openvdb::Vec3f& lo,
                const openvdb::Vec3f& hi)
{
    for (int k = 0; k < 3; ++k)
        if (b.max[k] + reach < lo[k] || b.min[k] - reach > hi[k])
            return true;
    return false;
}

// One crossing's squared distances folded into `best`, a z row of the leaf
// at a time. The sums are those of Vec3f::lengthSqr, (dx² + dy²) + dz², in
// that order, so each voxel gets the same bits as a voxel-by-voxel search.
// Whole rows are taken even where the box is narrower in z: a voxel outside
// the box is at least `reach` away on that axis, so its float sum is at
// least reach² (every step rounds monotonically), and `best` never exceeds
// reach² (its start), so the minimum keeps the value it had. For the same
// reason a row whose dx² + dy² already reaches reach² is left out.
void foldCrossing(const openvdb::Vec3f& p, float reach, const openvdb::Vec3f& lo,
                  const openvdb::Vec3f& hi, Best& best)
{
    const Span sx = spanOf(p.x(), reach, lo.x(), hi.x());
    const Span sy = spanOf(p.y(), reach, lo.y(), hi.y());
    const Span sz = spanOf(p.z(), reach, lo.z(), hi.z());
    if (sx.from > sx.to || sy.from > sy.to || sz.from > sz.to)
        return;
    const float limit = reach * reach;
    const int x0 = int(lo.x()), y0 = int(lo.y()), z0 = int(lo.z());
    float dz2[kLeafDim];
    for (int k = 0; k < kLeafDim; ++k) {
        const float dz = float(z0 + k) - p.z();
        dz2[k] = dz * dz;
    }
    for (int i = sx.from; i <= sx.to; ++i) {
        const float dx = float(i) - p.x();
        const float dx2 = dx * dx;
        for (int j = sy.from; j <= sy.to; ++j) {
            const float dy = float(j) - p.y();
            const float dxy = dx2 + dy * dy;
            if (!(dxy < limit))
                continue;
            float* row = best.data() + ((i - x0) * kLeafDim + (j - y0)) * kLeafDim;
            for (int k = 0; k < kLeafDim; ++k) {
                const float d = dxy + dz2[k];
                row[k] = d < row[k] ? d : row[k];
            }
        }
    }
}

}  // namespace

CrossingBounds boundsOf(const Samples& samples)
{
    const float inf = std::numeric_limits<float>::infinity();
    CrossingBounds b{openvdb::Vec3f(inf), openvdb::Vec3f(-inf)};
    for (const openvdb::Vec3f& p : samples)
        for (int k = 0; k < 3; ++k) {
            b.min[k] = std::min(b.min[k], p[k]);
            b.max[k] = std::max(b.max[k], p[k]);
        }
    return b;
}

std::array<float, FloatLeaf::SIZE> nearestCrossings(const openvdb::Coord& origin,
                                                    const CrossingIndex& index, float reach)
{
    if (index.bounds.size() != index.samples.size())
        throw std::invalid_argument("the crossing index holds no bounds for its leaves");
    Best best;
    best.fill(reach * reach);
    const int r = (int(std::ceil(reach)) + kLeafDim - 1) / kLeafDim * kLeafDim;
    const openvdb::Vec3f lo = origin.asVec3s(), hi = lo + openvdb::Vec3f(float(kLeafDim - 1));
    for (int x = -r; x <= r; x += kLeafDim)
        for (int y = -r; y <= r; y += kLeafDim)
            for (int z = -r; z <= r; z += kLeafDim) {
                const auto found = index.leafOf.find(leafKey(origin.offsetBy(x, y, z)));
                if (found == index.leafOf.end() ||
                    outOfReach(index.bounds[found->second], reach, lo, hi))
                    continue;
                for (const openvdb::Vec3f& p : index.samples[found->second])
                    foldCrossing(p, reach, lo, hi, best);
            }
    return best;
}

}  // namespace kxrun::surface
