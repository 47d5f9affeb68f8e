/*
 * Computes, for each voxel of the leaf at a given origin, the squared distance to the closest
 * indexed crossing, capped at the square of the reach, by scattering each nearby crossing over the
 * voxels around it.
 */
#include "reference_nearest.hpp"

#include <algorithm>
#include <cmath>

namespace surface_test {

using kxrun::surface::FloatLeaf;
using kxrun::surface::kLeafDim;

std::array<float, FloatLeaf::SIZE>
referenceNearestCrossings(const openvdb::Coord& origin, const kxrun::surface::CrossingIndex& index,
                          float reach)
{
    std::array<float, FloatLeaf::SIZE> best;
    // A voxel with no crossing within reach keeps this cap; the corners of a crossing's box lie
    // beyond reach and cannot lower it.
    best.fill(reach * reach);
    // Rounds the reach up to whole leaves so that offsets land on leaf origins: with leaves of 8,
    // a reach of 3 gives 8 and 8.5 gives 16.
    const int r = (int(std::ceil(reach)) + kLeafDim - 1) / kLeafDim * kLeafDim;
    const openvdb::Vec3f lo = origin.asVec3s(), hi = lo + openvdb::Vec3f(float(kLeafDim - 1));
    for (int x = -r; x <= r; x += kLeafDim)
        for (int y = -r; y <= r; y += kLeafDim)
            for (int z = -r; z <= r; z += kLeafDim) {
                const auto found =
                    index.leafOf.find(kxrun::surface::leafKey(origin.offsetBy(x, y, z)));
                if (found == index.leafOf.end())
                    continue;
                for (const openvdb::Vec3f& p : index.samples[found->second]) {
                    openvdb::Coord from, to;
                    for (int k = 0; k < 3; ++k) {
                        // Clipping to the leaf matters because coordToOffset keeps only the low
                        // bits, so a voxel outside would wrap onto another. With lo 0 and reach 3,
                        // p = -2.5 covers voxel 0 alone, while p = -4 gives 0 to -1 and the loops
                        // do nothing.
                        from[std::size_t(k)] = int(std::ceil(std::max(p[k] - reach, lo[k])));
                        to[std::size_t(k)] = int(std::floor(std::min(p[k] + reach, hi[k])));
                    }
                    for (int i = from[0]; i <= to[0]; ++i)
                        for (int j = from[1]; j <= to[1]; ++j)
                            for (int k = from[2]; k <= to[2]; ++k) {
                                const openvdb::Vec3f d =
                                    openvdb::Vec3f(float(i), float(j), float(k)) - p;
                                const openvdb::Index n =
                                    FloatLeaf::coordToOffset(openvdb::Coord(i, j, k));
                                best[n] = std::min(best[n], d.lengthSqr());
                            }
                }
            }
    return best;
}

}  // namespace surface_test
