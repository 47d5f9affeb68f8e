/*
 * Samples grid slices with a chosen kernel so that tests can compare the kept sets. applyCase
 * comes first: it fills the one static Settings record, which the threads of sampleSlices then
 * read without a lock, so it must not run while they do. Each thread samples its own band through
 * sampleBand, and the bands are appended in slice order, which leaves the points sorted as
 * symmetricDifference needs them.
 */
#include "kernel_support.h"

#include "default_node.h"
#include "fast_kernel.h"
#include "sampler.h"
#include "settings.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <thread>
#include <tuple>

KernelCase defaultCase(const char* name)
{
    using namespace default_node;
    return KernelCase{name, kGridsize, kMaxIter, kPower, kOrbitthresh, kJulia, kCval};
}

Settings& caseSettings()
{
    static Settings s;
    return s;
}

void applyCase(const KernelCase& c)
{
    // Set member by member because the atomic counter makes Settings impossible to assign. Members
    // not named here, such as the chunk count, keep their values.
    Settings& s = caseSettings();
    s.UI_gridsize = c.gridsize;
    s.UI_max_iter = c.max_iter;
    s.UI_power = c.power;
    s.UI_orbitthresh = c.orbitthresh * c.orbitthresh;
    s.UI_julia = c.julia;
    s.UI_Cval = c.cval;
}

namespace {

// The map with angles, as the C-library rule has it, but every step in
// double precision from the single-precision start point: what both
// single-precision kernels approximate.
bool acceptInDouble(const SampleRule& rule, double x, double y, double z)
{
    const double n = rule.power;
    const double cx = rule.julia ? rule.cval.x : x;
    const double cy = rule.julia ? rule.cval.y : y;
    const double cz = rule.julia ? rule.cval.z : z;
    double px = x, py = y, pz = z;
    for (int32_t iter = 0; iter < rule.max_iter; ++iter) {
        const double rxy2 = py * py + px * px;
        const double r2 = rxy2 + pz * pz;
        if (r2 > 4.0)
            break;
        const double theta = std::atan2(std::sqrt(rxy2), pz) * n;
        const double phi = std::atan2(py, px) * n;
        const double rho = std::pow(r2, n * 0.5);
        const double s = std::sin(theta) * rho;
        px = std::cos(phi) * s + cx;
        py = std::sin(phi) * s + cy;
        pz = std::cos(theta) * rho + cz;
    }
    const double moved2 = ((y - py) * (y - py) + (x - px) * (x - px)) + (z - pz) * (z - pz);
    // A NaN end point fails these comparisons and is rejected, as in acceptSample. The threshold
    // is the single-precision square widened, so both rules apply the same limit.
    return (py * py + px * px) + pz * pz < 4.0 && moved2 >= (double)rule.orbitthresh2;
}

Sampled sampleBand(Kernel kernel, int32_t first, int32_t end)
{
    const SampleRule rule = ruleFromSettings(caseSettings());
    const int32_t grid = caseSettings().UI_gridsize;
    const float inv = 1.0f / (float)grid;
    std::vector<float> axis((size_t)grid);
    for (int32_t k = 0; k < grid; ++k)
        axis[(size_t)k] = gridCoordinate(k, inv);
    Sampled s;
    PointList list;
    for (int32_t m = first; m < end; ++m) {
        const float x = gridCoordinate(m, inv);
        for (int32_t i = 0; i < grid; ++i) {
            const float y = axis[(size_t)i];
            switch (kernel) {
            case Kernel::CLibrary:
                for (float z : axis)
                    if (acceptSample(rule, x, y, z))
                        list.push_back(KtVector{x, y, z});
                break;
            case Kernel::Routed:
                sampleRow(rule, x, y, axis.data(), grid, list);
                break;
            case Kernel::Fast:
                fastSampleRow(rule, x, y, axis.data(), grid, list, &s.iterations);
                break;
            case Kernel::Double:
                for (float z : axis)
                    if (acceptInDouble(rule, x, y, z))
                        list.push_back(KtVector{x, y, z});
                break;
            }
        }
    }
    // moveTo is given a bare pointer, so the vector must have its full size beforehand.
    s.points.resize(list.size());
    list.moveTo(s.points.data());
    return s;
}

}  // namespace

Sampled sampleSlices(Kernel kernel, int32_t first, int32_t end)
{
    const int32_t width = end > first ? end - first : 0;
    // At least one thread and at most one per slice. The inner max is there because
    // hardware_concurrency may return 0 when the count is unknown.
    const int32_t threads =
        std::max(1, std::min(width, (int32_t)std::max(1u, std::thread::hardware_concurrency())));
    // Sized before any thread starts, so the slots never move and each worker writes only its own.
    std::vector<Sampled> parts((size_t)threads);
    std::vector<std::thread> workers;
    for (int32_t t = 0; t < threads; ++t) {
        // Neighbouring bands use the same formula for their common edge, so no slice is lost or
        // sampled twice: 10 slices on 4 threads split at 0, 2, 5, 7 and 10. The product is taken
        // in 64 bits so that it cannot overflow.
        const int32_t a = first + (int32_t)((int64_t)width * t / threads);
        const int32_t b = first + (int32_t)((int64_t)width * (t + 1) / threads);
        workers.emplace_back(
            [&parts, kernel, t, a, b] { parts[(size_t)t] = sampleBand(kernel, a, b); });
    }
    Sampled all;
    for (int32_t t = 0; t < threads; ++t) {
        // A slot is read only after its thread has ended. Joining by index rather than by
        // finishing time keeps the slice order.
        workers[(size_t)t].join();
        const Sampled& p = parts[(size_t)t];
        all.points.insert(all.points.end(), p.points.begin(), p.points.end());
        all.iterations += p.iterations;
    }
    return all;
}

namespace {

// Visit order is increasing x, then y, then z.
bool visitedBefore(const KtVector& a, const KtVector& b)
{
    return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
}

}  // namespace

size_t symmetricDifference(const std::vector<KtVector>& a, const std::vector<KtVector>& b)
{
    std::vector<KtVector> diff;
    // Both lists must already be sorted by visitedBefore, as those from sampleSlices are. Lists
    // {p, q} and {q, r} leave p and r, a difference of 2.
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(diff),
                                  visitedBefore);
    return diff.size();
}
