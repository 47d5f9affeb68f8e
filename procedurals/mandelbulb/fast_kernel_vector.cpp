// The integer-power kernel on W consecutive z samples of a row at a time.
// This one source is compiled once per instruction set, with
// FAST_KERNEL_WIDTH 4 (SSE2), 8 (AVX2) or 16 (AVX-512F) and the matching
// target flag on that object alone; the dispatcher picks a build at run
// time.
//
// Lane by lane it does exactly the operations of fast_kernel_scalar.cpp in
// the same order, so every build gives the scalar reference's bits.
//
// Rules this file keeps:
// - No inline or template function shared with other sources (so no
//   standard headers beyond <cstdint>): the linker keeps one copy of such a
//   function, and baseline code could end up calling this build's copy.
// - Every helper is force-inlined and no vector crosses a call, and vectors
//   go to and from memory only through unaligned copies: a compiler that
//   cannot align the stack to 32 bytes (64-bit MinGW) then has no aligned
//   vector slot to get wrong.
#include "fast_kernel_block.h"

#include <immintrin.h>

#if !defined(FAST_KERNEL_WIDTH)
#error "FAST_KERNEL_WIDTH selects the build: 4, 8 or 16"
#endif

namespace {

constexpr int kWidth = FAST_KERNEL_WIDTH;
typedef float vf __attribute__((vector_size(kWidth * sizeof(float))));
typedef int32_t vi __attribute__((vector_size(kWidth * sizeof(int32_t))));

#define FK_INLINE inline __attribute__((always_inline))

FK_INLINE vf splat(float s)
{
    return vf{} + s;
}

FK_INLINE vi splatInt(int32_t s)
{
    return vi{} + s;
}

FK_INLINE vf blend(vi mask, vf yes, vf no)
{
    return (vf)(((vi)yes & mask) | ((vi)no & ~mask));
}

#if FAST_KERNEL_WIDTH == 4
FK_INLINE vf squareRoot(vf v)
{
    return (vf)_mm_sqrt_ps((__m128)v);
}
FK_INLINE uint32_t laneBits(vi mask)
{
    return (uint32_t)_mm_movemask_ps((__m128)mask);
}
#define FAST_KERNEL_ENTRY fastBlockSse2
#elif FAST_KERNEL_WIDTH == 8
FK_INLINE vf squareRoot(vf v)
{
    return (vf)_mm256_sqrt_ps((__m256)v);
}
FK_INLINE uint32_t laneBits(vi mask)
{
    return (uint32_t)_mm256_movemask_ps((__m256)mask);
}
#define FAST_KERNEL_ENTRY fastBlockAvx2
#elif FAST_KERNEL_WIDTH == 16
FK_INLINE vf squareRoot(vf v)
{
    // The masked form, all lanes on: same instruction, and no undefined
    // pass-through operand for the compiler to warn about.
    return (vf)_mm512_mask_sqrt_ps((__m512)v, (__mmask16)0xFFFF, (__m512)v);
}
FK_INLINE uint32_t laneBits(vi mask)
{
    return (uint32_t)_mm512_test_epi32_mask((__m512i)mask, (__m512i)mask);
}
#define FAST_KERNEL_ENTRY fastBlockAvx512
#else
#error "FAST_KERNEL_WIDTH must be 4, 8 or 16"
#endif

FK_INLINE vf loadFloats(const float* from)
{
    vf v;
    __builtin_memcpy(&v, from, sizeof v);
    return v;
}

FK_INLINE vi loadInts(const int32_t* from)
{
    vi v;
    __builtin_memcpy(&v, from, sizeof v);
    return v;
}

const int32_t kLaneIndex[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

FK_INLINE void complexSquare(vf& re, vf& im)
{
    const vf product = re * im;
    re = (re + im) * (re - im);
    im = product + product;
}

FK_INLINE void complexMultiply(vf& re, vf& im, vf br, vf bi)
{
    const vf r = re * br - im * bi;
    im = re * bi + im * br;
    re = r;
}

// Fixed != 0 gives the compiler the exponent, so that it unrolls the
// squarings; 0 takes it from n.
template <int32_t Fixed>
FK_INLINE void complexPowers(vf& ur, vf& ui, vf& wr, vf& wi, int32_t n_at_run_time)
{
    const int32_t n = Fixed != 0 ? Fixed : n_at_run_time;
    const vf bur = ur, bui = ui, bwr = wr, bwi = wi;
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

template <int32_t Fixed>
FK_INLINE int32_t sampleBlocks(const FastRule& rule, float x, float y, const float* zs,
                               int32_t count, int32_t* keep, uint64_t* iterations)
{
    const vf start_x = splat(x);
    const vf start_y = splat(y);
    const vf four = splat(4.0f);
    const vf one = splat(1.0f);
    const vf zero = splat(0.0f);
    const vf thresh = splat(rule.orbitthresh2);
    const vi lane_index = loadInts(kLaneIndex);
    const int32_t max_iter = rule.max_iter;
    int32_t kept = 0;
    uint64_t steps_total = 0;

    for (int32_t first = 0; first < count; first += kWidth) {
        const int32_t lanes = count - first < kWidth ? count - first : kWidth;
        vf start_z;
        if (lanes == kWidth) {
            start_z = loadFloats(zs + first);
        } else {
            // The unused lanes repeat the last sample and are never live.
            float padded[kWidth];
            for (int32_t k = 0; k < kWidth; ++k)
                padded[k] = zs[first + (k < lanes ? k : lanes - 1)];
            start_z = loadFloats(padded);
        }
        const vi in_row = lane_index < splatInt(lanes);
        const vf cx = rule.julia ? splat(rule.cx) : start_x;
        const vf cy = rule.julia ? splat(rule.cy) : start_y;
        const vf cz = rule.julia ? splat(rule.cz) : start_z;

        vf px = start_x;
        vf py = start_y;
        vf pz = start_z;
        vi live = in_row;
        vi steps = splatInt(0);
        for (int32_t iter = 0; iter < max_iter; ++iter) {
            const vf rxy2 = py * py + px * px;
            const vf r2 = rxy2 + pz * pz;
            // A lane stops for good once r2 > 4 (NaN carries on); the
            // block stops when no lane is left.
            live &= ~(r2 > four);
            if (laneBits(live) == 0)
                break;
            steps -= live;
            const vf rho = squareRoot(rxy2);
            const vi on_axis = rho == zero;
            const vf inv = one / rho;
            vf ur = blend(on_axis, one, px * inv);
            vf ui = blend(on_axis, zero, py * inv);
            vf wr = pz;
            vf wi = rho;
            complexPowers<Fixed>(ur, ui, wr, wi, rule.power);
            // Escaped lanes keep the point at which they escaped.
            px = blend(live, ur * wi + cx, px);
            py = blend(live, ui * wi + cy, py);
            pz = blend(live, wr + cz, pz);
        }

        const vf end_r2 = (py * py + px * px) + pz * pz;
        const vf dx = start_x - px;
        const vf dy = start_y - py;
        const vf dz = start_z - pz;
        const vf moved2 = (dy * dy + dx * dx) + dz * dz;
        const vi accepted = in_row & (end_r2 < four) & (moved2 >= thresh);
        for (uint32_t bits = laneBits(accepted); bits != 0; bits &= bits - 1)
            keep[kept++] = first + __builtin_ctz(bits);
        int32_t lane_steps[kWidth];
        __builtin_memcpy(lane_steps, &steps, sizeof steps);
        for (int32_t k = 0; k < kWidth; ++k)
            steps_total += (uint32_t)lane_steps[k];
    }
    *iterations += steps_total;
    return kept;
}

}  // namespace

int32_t FAST_KERNEL_ENTRY(const FastRule& rule, float x, float y, const float* zs, int32_t count,
                          int32_t* keep, uint64_t* iterations)
{
    // The default power gets its own unrolled copy.
    if (rule.power == 8)
        return sampleBlocks<8>(rule, x, y, zs, count, keep, iterations);
    return sampleBlocks<0>(rule, x, y, zs, count, keep, iterations);
}
