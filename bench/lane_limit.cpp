// The limit the integer-power kernel is measured against: the map's step
// for the default power, 44 flops a lane, on vectors whose every lane is
// busy at every step, with no escape, refill or bookkeeping. Compiled once
// per instruction set (LANE_LIMIT_WIDTH 4, 8 or 16 with its target flag),
// like the kernel; only plain functions cross between objects.
#include "lane_limit.h"

#include <immintrin.h>

namespace {

constexpr int kWidth = LANE_LIMIT_WIDTH;
typedef float vf __attribute__((vector_size(kWidth * sizeof(float))));
typedef int32_t vi __attribute__((vector_size(kWidth * sizeof(int32_t))));

#define LL_INLINE inline __attribute__((always_inline))

#if LANE_LIMIT_WIDTH == 4
LL_INLINE vf squareRoot(vf v)
{
    return (vf)_mm_sqrt_ps((__m128)v);
}
#define LANE_LIMIT_ENTRY laneLimitSse2
#elif LANE_LIMIT_WIDTH == 8
LL_INLINE vf squareRoot(vf v)
{
    return (vf)_mm256_sqrt_ps((__m256)v);
}
#define LANE_LIMIT_ENTRY laneLimitAvx2
#elif LANE_LIMIT_WIDTH == 16
LL_INLINE vf squareRoot(vf v)
{
    return (vf)_mm512_mask_sqrt_ps((__m512)v, (__mmask16)0xFFFF, (__m512)v);
}
#define LANE_LIMIT_ENTRY laneLimitAvx512
#else
#error "LANE_LIMIT_WIDTH must be 4, 8 or 16"
#endif

// Independent vectors stepped side by side, as many as the kernel keeps in
// flight, so that the limit has the same latency to hide.
constexpr int kVectors = kWidth == 4 ? 3 : 4;

LL_INLINE vf blend(vi mask, vf yes, vf no)
{
    return (vf)(((vi)yes & mask) | ((vi)no & ~mask));
}

LL_INLINE void complexSquare(vf& re, vf& im)
{
    const vf product = re * im;
    re = (re + im) * (re - im);
    im = product + product;
}

}  // namespace

uint64_t LANE_LIMIT_ENTRY(int32_t steps, float* checksum)
{
    const vf one = vf{} + 1.0f;
    const vf zero = vf{};
    const vf four = vf{} + 4.0f;
    vf px[kVectors], py[kVectors], pz[kVectors], cx[kVectors], cy[kVectors], cz[kVectors];
    vi outside[kVectors];
    // Start points well inside the set, whose orbits stay bounded for any
    // number of steps: every lane does real work throughout.
    for (int s = 0; s < kVectors; ++s) {
        for (int k = 0; k < kWidth; ++k) {
            const float t = (float)(s * kWidth + k) / (float)(kVectors * kWidth);
            px[s][k] = cx[s][k] = 0.05f + 0.1f * t;
            py[s][k] = cy[s][k] = 0.08f - 0.05f * t;
            pz[s][k] = cz[s][k] = -0.1f + 0.2f * t;
        }
        outside[s] = vi{};
    }
    for (int32_t step = 0; step < steps; ++step) {
        for (int s = 0; s < kVectors; ++s) {
            const vf rxy2 = py[s] * py[s] + px[s] * px[s];
            const vf r2 = rxy2 + pz[s] * pz[s];
            outside[s] -= (vi)(r2 > four);
            const vf rho = squareRoot(rxy2);
            const vf inv = one / rho;
            const vi on_axis = rho == zero;
            vf ur = blend(on_axis, one, px[s] * inv);
            vf ui = blend(on_axis, zero, py[s] * inv);
            vf wr = pz[s];
            vf wi = rho;
            for (int k = 0; k < 3; ++k) {
                complexSquare(ur, ui);
                complexSquare(wr, wi);
            }
            px[s] = ur * wi + cx[s];
            py[s] = ui * wi + cy[s];
            pz[s] = wr + cz[s];
        }
    }
    float sum = 0.0f;
    for (int s = 0; s < kVectors; ++s)
        for (int k = 0; k < kWidth; ++k)
            sum += px[s][k] + py[s][k] + pz[s][k] + (float)outside[s][k];
    *checksum = sum;
    return (uint64_t)steps * kVectors * kWidth;
}
