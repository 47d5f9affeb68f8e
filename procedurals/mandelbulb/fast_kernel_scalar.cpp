// The integer-power kernel one sample at a time: the fallback where no
// vector build exists, and the reference the vector builds must match bit
// for bit.
//
// For an integer power N the map needs no angles. With rho = |(px, py)|,
//   cos(N phi) + i sin(N phi)           = ((px + i py) / rho)^N
//   r^N (cos(N theta) + i sin(N theta)) = (pz + i rho)^N
// so one step is two complex powers, a square root and a division. Every
// operation is a correctly rounded IEEE one, so the result does not depend
// on the C library, and the vector builds, doing the same operations in the
// same order lane by lane, give the same bits.
//
// The order of operations here is the contract: fast_kernel_vector.cpp
// repeats it exactly. Change both or neither.
#include "fast_kernel_block.h"

#include <cmath>

namespace {

// (re + i im)^2. The real part as (re + im)(re - im) keeps its relative
// error small where re and im are close, where re*re - im*im would cancel.
inline void complexSquare(float& re, float& im)
{
    const float product = re * im;
    re = (re + im) * (re - im);
    im = product + product;
}

// (re + i im) *= (br + i bi).
inline void complexMultiply(float& re, float& im, float br, float bi)
{
    const float r = re * br - im * bi;
    im = re * bi + im * br;
    re = r;
}

// Raises both (ur + i ui) and (wr + i wi) to the power n >= 1, left-to-right
// binary: a squaring per bit below the top one, a multiplication for each
// set bit. For n = 8, three squarings. Fixed != 0 gives the compiler the
// exponent, so that it unrolls the squarings; 0 takes it from n.
template <int32_t Fixed>
inline void complexPowers(float& ur, float& ui, float& wr, float& wi, int32_t n_at_run_time)
{
    const int32_t n = Fixed != 0 ? Fixed : n_at_run_time;
    const float bur = ur, bui = ui, bwr = wr, bwi = wi;
    int32_t bit = 30;
    while (bit >= 0 && ((n >> bit) & 1) == 0)
        --bit;
    for (--bit; bit >= 0; --bit) {
        complexSquare(ur, ui);
        complexSquare(wr, wi);
        if ((n >> bit) & 1) {
            complexMultiply(ur, ui, bur, bui);
            complexMultiply(wr, wi, bwr, bwi);
        }
    }
}

// Several consecutive samples of a row, stepped together. One orbit alone
// is a chain of dependent operations the processor would wait on at every
// step; independent orbits side by side fill those waits. They move in
// step, with no branch per orbit, so that one orbit escaping (which no
// predictor foresees) does not throw away the others' work in flight.
constexpr int32_t kLanes = 4;

struct Lanes {
    float px[kLanes], py[kLanes], pz[kLanes];
    bool live[kLanes];
};

// One step of the map for every lane still live: an orbit stops for good
// once r2 > 4 (exactly 4 and NaN carry on) and keeps the point at which it
// escaped. Returns how many lanes stepped.
template <int32_t Fixed>
inline int32_t stepLanes(const FastRule& rule, float cx, float cy, const float* cz, Lanes& l)
{
    int32_t stepped = 0;
    for (int32_t k = 0; k < kLanes; ++k) {
        const float rxy2 = l.py[k] * l.py[k] + l.px[k] * l.px[k];
        const float r2 = rxy2 + l.pz[k] * l.pz[k];
        l.live[k] = l.live[k] && !(r2 > 4.0f);
        stepped += l.live[k] ? 1 : 0;
        const float rho = std::sqrt(rxy2);
        // On the z axis phi is undefined; the C-library rule takes
        // atan2f(0, 0) = 0, so cos(N phi) = 1 and sin(N phi) = 0. (Its
        // pi for px = -0 would change only the sign of a zero: this
        // factor multiplies Im((pz + i 0)^N), which is +-0.)
        const float inv = 1.0f / rho;
        float ur = rho == 0.0f ? 1.0f : l.px[k] * inv;
        float ui = rho == 0.0f ? 0.0f : l.py[k] * inv;
        // theta is measured from +z towards rho >= 0, as atan2f(rho, pz)
        // does: pz < 0 on the axis is theta = pi, and (pz + i 0)^N carries
        // the sign (-1)^N in its real part by itself.
        float wr = l.pz[k];
        float wi = rho;
        complexPowers<Fixed>(ur, ui, wr, wi, rule.power);
        const float nx = ur * wi + cx;
        const float ny = ui * wi + cy;
        const float nz = wr + cz[k];
        l.px[k] = l.live[k] ? nx : l.px[k];
        l.py[k] = l.live[k] ? ny : l.py[k];
        l.pz[k] = l.live[k] ? nz : l.pz[k];
    }
    return stepped;
}

template <int32_t Fixed>
int32_t sampleBlocks(const FastRule& rule, float x, float y, const float* zs, int32_t count,
                     int32_t* keep, uint64_t* iterations)
{
    const float cx = rule.julia ? rule.cx : x;
    const float cy = rule.julia ? rule.cy : y;
    int32_t kept = 0;
    uint64_t steps = 0;
    for (int32_t first = 0; first < count; first += kLanes) {
        const int32_t lanes = count - first < kLanes ? count - first : kLanes;
        Lanes l;
        float z[kLanes];
        float cz[kLanes];
        for (int32_t k = 0; k < kLanes; ++k) {
            // Lanes past the row's end repeat its last sample, never live.
            z[k] = zs[first + (k < lanes ? k : lanes - 1)];
            cz[k] = rule.julia ? rule.cz : z[k];
            l.px[k] = x;
            l.py[k] = y;
            l.pz[k] = z[k];
            l.live[k] = k < lanes;
        }
        for (int32_t iter = 0; iter < rule.max_iter; ++iter) {
            const int32_t stepped = stepLanes<Fixed>(rule, cx, cy, cz, l);
            if (stepped == 0)
                break;
            steps += (uint64_t)stepped;
        }
        for (int32_t k = 0; k < lanes; ++k) {
            const float end_r2 = (l.py[k] * l.py[k] + l.px[k] * l.px[k]) + l.pz[k] * l.pz[k];
            const float dx = x - l.px[k];
            const float dy = y - l.py[k];
            const float dz = z[k] - l.pz[k];
            const float moved2 = (dy * dy + dx * dx) + dz * dz;
            if (end_r2 < 4.0f && moved2 >= rule.orbitthresh2)
                keep[kept++] = first + k;
        }
    }
    *iterations += steps;
    return kept;
}

}  // namespace

int32_t fastBlockScalar(const FastRule& rule, float x, float y, const float* zs, int32_t count,
                        int32_t* keep, uint64_t* iterations)
{
    // The default power gets its own unrolled copy.
    if (rule.power == 8)
        return sampleBlocks<8>(rule, x, y, zs, count, keep, iterations);
    return sampleBlocks<0>(rule, x, y, zs, count, keep, iterations);
}
