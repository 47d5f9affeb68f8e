/*
 * Decides which grid samples of a range of x-slices are kept and appends them to the caller's
 * list. fillList copies the settings into a SampleRule, computes the y and z coordinates once and
 * passes each row to sampleRow, which takes the integer-power kernel where the build and the power
 * allow it and otherwise calls acceptSample per sample. Accepted counts are added to the atomic
 * G_counter that a node's workers share.
 */
#include "sampler.h"

#include "settings.h"
#include "text_output.h"

#if BULBSCATTER_FAST_KERNEL
#include "fast_kernel.h"
#endif

#include <cmath>
#include <string>
#include <vector>

SampleRule ruleFromSettings(const Settings& s)
{
    return SampleRule{s.UI_max_iter, s.UI_power, s.UI_orbitthresh, s.UI_julia, s.UI_Cval};
}

bool acceptSample(const SampleRule& rule, float x, float y, float z)
{
    const float power = rule.power;
    // In the Julia form every sample adds the same constant; otherwise each orbit adds its own
    // start point.
    const KtVector c = rule.julia ? rule.cval : KtVector{x, y, z};
    float px = x;
    float py = y;
    float pz = z;
    for (int32_t iter = 0; iter < rule.max_iter; ++iter) {
        const float rxy2 = py * py + px * px;
        const float r2 = rxy2 + pz * pz;
        // Exactly 4 and NaN both carry on: only a strict escape stops.
        if (r2 > 4.0f)
            break;
        const float theta = atan2f(sqrtf(rxy2), pz);
        const float phi = atan2f(py, px);
        float rho;
        // r2 is the squared radius, so radius^8 is r2^4, which two squarings give without powf: r2
        // = 2 gives 4 * 4 = 16. Other powers use r2^(power / 2).
        if (power == 8.0f) {
            rho = (r2 * r2) * (r2 * r2);
        } else {
            rho = powf(r2, power * 0.5f);
        }
        const float theta_n = theta * power;
        const float phi_n = phi * power;
        const float s = sinf(theta_n) * rho;
        px = cosf(phi_n) * s + c.x;
        py = sinf(phi_n) * s + c.y;
        pz = cosf(theta_n) * rho + c.z;
    }
    const float end_r2 = (py * py + px * px) + pz * pz;
    // The last mapped point has not been tested by the loop. The negated comparison rejects NaN as
    // well as exactly 4.
    if (!(end_r2 < 4.0f))
        return false;
    const float dx = x - px;
    const float dy = y - py;
    const float dz = z - pz;
    const float moved2 = (dy * dy + dx * dx) + dz * dz;
    // With max_iter 0 the point has not moved, so it passes only when the threshold is 0.
    return moved2 >= rule.orbitthresh2;
}

int64_t sampleRow(const SampleRule& rule, float x, float y, const float* zs, int32_t count,
                  PointList& out)
{
#if BULBSCATTER_FAST_KERNEL
    // Integer powers need no trigonometry: same rule, same order, and
    // the same bits on every platform.
    if (fastKernelApplies(rule.power))
        return fastSampleRow(rule, x, y, zs, count, out);
#endif
    int64_t kept = 0;
    for (int32_t j = 0; j < count; ++j) {
        if (acceptSample(rule, x, y, zs[j])) {
            out.push_back(KtVector{x, y, zs[j]});
            ++kept;
        }
    }
    return kept;
}

int progressPercent(int64_t n, int64_t width)
{
    if (width <= 0)
        return 0;
    // Slice n is about to start, so n - 1 are done: 100 slices report at n = 20, 40, 60, 80 and
    // 100 as 19, 39, 59, 79 and 99.
    return (int)(((n - 1) * 100) / width);
}

std::string progressText(int percent, int chunk)
{
    return std::to_string(percent) + " percent of chunk " + std::to_string(chunk) + ",";
}

std::string closingText(int chunk, int64_t accepted)
{
    return "finished 1 thread of chunk " + std::to_string(chunk) + "," +
           " num total new PTs: " + std::to_string(accepted) + "\n";
}

int64_t progressInterval(int64_t width)
{
    // The quotient is cut to a whole number: 12 slices give 2, and 4 slices give 0.
    return (int64_t)((float)width / 5.0f);
}

int64_t fillList(Settings& s, int start, int end, int chunk, PointList& out)
{
    const SampleRule rule = ruleFromSettings(s);
    const int32_t grid = s.UI_gridsize;
    const float inv = 1.0f / (float)grid;
    const int64_t width = (int64_t)end - (int64_t)start;
    const int64_t interval = progressInterval(width);

    // The coordinates along y and z are the same for every slice.
    std::vector<float> axis(grid > 0 ? (size_t)grid : 0);
    for (int32_t k = 0; k < grid; ++k)
        axis[(size_t)k] = gridCoordinate(k, inv);

    int64_t accepted = 0;
    uint32_t n = 0;
    for (int m = start; m < end; ++m) {
        ++n;
        // The zero test must come first, because a remainder by zero is undefined.
        if (interval > 0 && (int64_t)n % interval == 0)
            writeText(progressText(progressPercent(n, width), chunk));
        const float x = gridCoordinate(m, inv);
        for (int32_t i = 0; i < grid; ++i) {
            const int64_t row = sampleRow(rule, x, axis[(size_t)i], axis.data(), grid, out);
            // One atomic add per row instead of one per sample: the counter
            // is read only after every worker has finished.
            if (row != 0)
                s.G_counter.fetch_add(row, std::memory_order_relaxed);
            accepted += row;
        }
    }
    writeText(closingText(chunk, accepted), true);
    return accepted;
}
