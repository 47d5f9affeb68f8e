/*
 * Walks the grid with x outermost and z innermost, so the points of successive x-slices follow
 * each other in the result. Each sample is moved by the power map until it leaves radius 2 or the
 * iterations run out, and is kept if it ends inside and far enough from its start.
 */
#include "reference_sampler.h"

#include <cmath>

std::vector<KtVector> referencePoints(const ReferenceSettings& s, int32_t first_slice,
                                      int32_t end_slice, uint64_t* iterations)
{
    std::vector<KtVector> kept;
    uint64_t steps = 0;
    if (end_slice < 0)
        end_slice = s.gridsize;
    const float step = 1.0f / (float)s.gridsize;
    const float limit = s.orbitthresh * s.orbitthresh;
    for (int32_t a = first_slice; a < end_slice; ++a) {
        // Maps indices to -1.25 up to just below 1.25: with gridsize 40, slice 0 lies at -1.25 and
        // slice 39 at 1.1875.
        const float x = ((float)a * step - 0.5f) * 2.5f;
        for (int32_t b = 0; b < s.gridsize; ++b) {
            const float y = ((float)b * step - 0.5f) * 2.5f;
            for (int32_t d = 0; d < s.gridsize; ++d) {
                const float z = ((float)d * step - 0.5f) * 2.5f;
                const float cx = s.julia ? s.cval.x : x;
                const float cy = s.julia ? s.cval.y : y;
                const float cz = s.julia ? s.cval.z : z;
                float px = x, py = y, pz = z;
                for (int32_t n = 0; n < s.max_iter; ++n) {
                    const float r2 = (py * py + px * px) + pz * pz;
                    if (r2 > 4.0f)
                        break;
                    ++steps;
                    const float theta = atan2f(sqrtf(py * py + px * px), pz);
                    const float phi = atan2f(py, px);
                    // The radius to the given power is r2 to half that power; for 8 that is r2 to
                    // the fourth, two squarings.
                    const float rho = s.power == 8.0f && !s.powf_for_eight
                                          ? (r2 * r2) * (r2 * r2)
                                          : powf(r2, s.power * 0.5f);
                    const float s_theta = sinf(theta * s.power) * rho;
                    const float nx = cosf(phi * s.power) * s_theta + cx;
                    const float ny = sinf(phi * s.power) * s_theta + cy;
                    const float nz = cosf(theta * s.power) * rho + cz;
                    px = nx;
                    py = ny;
                    pz = nz;
                }
                // A NaN coordinate makes this comparison false, so the sample is dropped.
                const bool inside = (py * py + px * px) + pz * pz < 4.0f;
                const float moved =
                    ((y - py) * (y - py) + (x - px) * (x - px)) + (z - pz) * (z - pz);
                if (inside && moved >= limit)
                    kept.push_back(KtVector{x, y, z});
            }
        }
    }
    if (iterations != nullptr)
        *iterations += steps;
    return kept;
}
