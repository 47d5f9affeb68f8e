// The integer-power kernel on vectors of W consecutive z samples of a row,
// several vectors in flight at once, each lane refilled with the next
// sample still to do as soon as its own orbit ends. This one source is
// compiled once per instruction set, with FAST_KERNEL_WIDTH 4 (SSE2), 8
// (AVX2) or 16 (AVX-512F) and the matching target flag on that object
// alone; the dispatcher picks a build at run time.
//
// Lane by lane it does exactly the operations of fast_kernel_scalar.cpp in
// the same order, so every build gives the scalar reference's bits. Lanes
// finish out of order, so each kept sample sets its own bit and the kept
// indices are listed in order at the end.
//
// Rules this file keeps:
// - No inline or template function shared with other sources (so no
//   standard headers beyond <cstdint>): the linker keeps one copy of such a
//   function, and baseline code could end up calling this build's copy.
// - Every helper is force-inlined and no vector crosses a call, and input
//   and output go through unaligned copies. The vectors' state lives in
//   local structs the compiler may keep on the stack: where it cannot
//   align the stack to 32 bytes (64-bit MinGW) the assembler makes those
//   moves unaligned (FastKernel.cmake).
#include "fast_kernel_block.h"

#include <immintrin.h>

#if !defined(FAST_KERNEL_WIDTH)
#error "FAST_KERNEL_WIDTH selects the build: 4, 8 or 16"
#endif

// Unrolled in full by GCC, which the step's speed depends on. Clang takes
// its own counsel on these loops and warns where it cannot follow the hint,
// so it is not given one.
#if defined(__clang__)
#define KERNEL_UNROLL_16
#define KERNEL_UNROLL_32
#else
#define KERNEL_UNROLL_16 _Pragma("GCC unroll 16")
#define KERNEL_UNROLL_32 _Pragma("GCC unroll 32")
#endif

namespace {

constexpr int kWidth = FAST_KERNEL_WIDTH;
constexpr uint32_t kAllLanes = (1u << kWidth) - 1u;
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

FK_INLINE void storeFloats(float* to, vf v)
{
    __builtin_memcpy(to, &v, sizeof v);
}

FK_INLINE void storeInts(int32_t* to, vi v)
{
    __builtin_memcpy(to, &v, sizeof v);
}

const int32_t kLaneIndex[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Lane masks. AVX-512 has mask registers, which its compares write and its
// blends and masked loads and stores read directly; the narrower builds
// use vectors of all-ones or all-zero lanes.
#if FAST_KERNEL_WIDTH == 16
typedef __mmask16 Mask;

FK_INLINE Mask maskAll()
{
    return (Mask)0xFFFF;
}
FK_INLINE Mask maskNone()
{
    return (Mask)0;
}
FK_INLINE Mask maskFromBits(uint32_t bits)
{
    return (Mask)bits;
}
FK_INLINE uint32_t maskBits(Mask m)
{
    return (uint32_t)m;
}
FK_INLINE Mask maskAnd(Mask a, Mask b)
{
    return _kand_mask16(a, b);
}
// a and not b.
FK_INLINE Mask maskAndNot(Mask a, Mask b)
{
    return _kandn_mask16(b, a);
}
FK_INLINE Mask maskOr(Mask a, Mask b)
{
    return _kor_mask16(a, b);
}
// The ordered compares: false where either side is NaN, as C's are.
FK_INLINE Mask greater(vf a, vf b)
{
    return _mm512_cmp_ps_mask((__m512)a, (__m512)b, _CMP_GT_OQ);
}
FK_INLINE Mask greaterEqual(vf a, vf b)
{
    return _mm512_cmp_ps_mask((__m512)a, (__m512)b, _CMP_GE_OQ);
}
FK_INLINE Mask less(vf a, vf b)
{
    return _mm512_cmp_ps_mask((__m512)a, (__m512)b, _CMP_LT_OQ);
}
FK_INLINE Mask equal(vf a, vf b)
{
    return _mm512_cmp_ps_mask((__m512)a, (__m512)b, _CMP_EQ_OQ);
}
FK_INLINE Mask lessInt(vi a, vi b)
{
    return _mm512_cmplt_epi32_mask((__m512i)a, (__m512i)b);
}
FK_INLINE vf blend(Mask m, vf yes, vf no)
{
    return (vf)_mm512_mask_blend_ps(m, (__m512)no, (__m512)yes);
}
FK_INLINE vi blendInt(Mask m, vi yes, vi no)
{
    return (vi)_mm512_mask_blend_epi32(m, (__m512i)no, (__m512i)yes);
}
FK_INLINE vf squareRoot(vf v)
{
    // The masked form, all lanes on: same instruction, and no undefined
    // pass-through operand for the compiler to warn about.
    return (vf)_mm512_mask_sqrt_ps((__m512)v, (__mmask16)0xFFFF, (__m512)v);
}
#define FAST_KERNEL_ENTRY fastBlockAvx512
#else
typedef vi Mask;

const int32_t kLaneBit[8] = {1, 2, 4, 8, 16, 32, 64, 128};

FK_INLINE Mask maskAll()
{
    return splatInt(-1);
}
FK_INLINE Mask maskNone()
{
    return splatInt(0);
}
FK_INLINE Mask maskFromBits(uint32_t bits)
{
    return (splatInt((int32_t)bits) & loadInts(kLaneBit)) != 0;
}
FK_INLINE Mask maskAnd(Mask a, Mask b)
{
    return a & b;
}
FK_INLINE Mask maskAndNot(Mask a, Mask b)
{
    return a & ~b;
}
FK_INLINE Mask maskOr(Mask a, Mask b)
{
    return a | b;
}
FK_INLINE Mask greater(vf a, vf b)
{
    return a > b;
}
FK_INLINE Mask greaterEqual(vf a, vf b)
{
    return a >= b;
}
FK_INLINE Mask less(vf a, vf b)
{
    return a < b;
}
FK_INLINE Mask equal(vf a, vf b)
{
    return a == b;
}
FK_INLINE Mask lessInt(vi a, vi b)
{
    return a < b;
}
FK_INLINE vi blendInt(Mask m, vi yes, vi no)
{
    return (yes & m) | (no & ~m);
}
#if FAST_KERNEL_WIDTH == 4
FK_INLINE vf squareRoot(vf v)
{
    return (vf)_mm_sqrt_ps((__m128)v);
}
FK_INLINE uint32_t maskBits(Mask m)
{
    return (uint32_t)_mm_movemask_ps((__m128)m);
}
// m's lanes are all ones or all zeros: yes where set, no elsewhere.
FK_INLINE vf blend(Mask m, vf yes, vf no)
{
    return (vf)(((vi)yes & m) | ((vi)no & ~m));
}
#define FAST_KERNEL_ENTRY fastBlockSse2
#elif FAST_KERNEL_WIDTH == 8
FK_INLINE vf squareRoot(vf v)
{
    return (vf)_mm256_sqrt_ps((__m256)v);
}
FK_INLINE uint32_t maskBits(Mask m)
{
    return (uint32_t)_mm256_movemask_ps((__m256)m);
}
// One instruction where the and, and-not and or take three.
FK_INLINE vf blend(Mask m, vf yes, vf no)
{
    return (vf)_mm256_blendv_ps((__m256)no, (__m256)yes, (__m256)m);
}
#define FAST_KERNEL_ENTRY fastBlockAvx2
#else
#error "FAST_KERNEL_WIDTH must be 4, 8 or 16"
#endif
#endif

FK_INLINE uint32_t countBits(uint32_t v)
{
#if defined(__POPCNT__)
    return (uint32_t)__builtin_popcount(v);
#else
    // Without the instruction GCC would call a library routine.
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
#endif
}

#if FAST_KERNEL_WIDTH == 8
// For every set of lanes (as bits), the permutations that pack those
// lanes to the front in order (compress) and that spread the front
// entries out to those lanes in order (expand). AVX2 has no instruction
// for either, but permutes a vector by such a table in one.
struct LaneTables {
    int32_t compress[256][8];
    int32_t expand[256][8];
};

constexpr LaneTables makeLaneTables()
{
    LaneTables t{};
    for (int32_t bits = 0; bits < 256; ++bits) {
        int32_t rank = 0;
        for (int32_t lane = 0; lane < 8; ++lane) {
            if ((bits >> lane) & 1) {
                t.compress[bits][rank] = lane;
                t.expand[bits][lane] = rank;
                ++rank;
            }
        }
    }
    return t;
}

constexpr LaneTables kLaneTables = makeLaneTables();
#endif

// Writes the lanes of v set in `bits`, in lane order, to to[0 ...]. May
// write up to kWidth entries (the queue leaves room for it).
FK_INLINE void compressFloats(float* to, uint32_t bits, vf v)
{
#if FAST_KERNEL_WIDTH == 16
    _mm512_mask_compressstoreu_ps(to, (__mmask16)bits, (__m512)v);
#elif FAST_KERNEL_WIDTH == 8
    const vi order = loadInts(kLaneTables.compress[bits]);
    storeFloats(to, (vf)_mm256_permutevar8x32_ps((__m256)v, (__m256i)order));
#else
    float lanes[kWidth];
    storeFloats(lanes, v);
    // Without branches: which lanes are set is not predictable.
    for (int32_t k = 0; k < kWidth; ++k) {
        *to = lanes[k];
        to += (bits >> k) & 1;
    }
#endif
}

FK_INLINE void compressInts(int32_t* to, uint32_t bits, vi v)
{
#if FAST_KERNEL_WIDTH == 16
    _mm512_mask_compressstoreu_epi32(to, (__mmask16)bits, (__m512i)v);
#elif FAST_KERNEL_WIDTH == 8
    const vi order = loadInts(kLaneTables.compress[bits]);
    storeInts(to, (vi)_mm256_permutevar8x32_epi32((__m256i)v, (__m256i)order));
#else
    int32_t lanes[kWidth];
    storeInts(lanes, v);
    // Without branches: which lanes are set is not predictable.
    for (int32_t k = 0; k < kWidth; ++k) {
        *to = lanes[k];
        to += (bits >> k) & 1;
    }
#endif
}

// `old` with the lanes set in `bits` replaced, in lane order, by
// from[0 ...]; reads as many entries as bits are set (AVX2: a whole
// vector, which the queue has room for).
FK_INLINE vf expandFloats(vf old, uint32_t bits, const float* from)
{
#if FAST_KERNEL_WIDTH == 16
    return (vf)_mm512_mask_expandloadu_ps((__m512)old, (__mmask16)bits, from);
#elif FAST_KERNEL_WIDTH == 8
    const vi spread = loadInts(kLaneTables.expand[bits]);
    const vf got = (vf)_mm256_permutevar8x32_ps((__m256)loadFloats(from), (__m256i)spread);
    return blend(maskFromBits(bits), got, old);
#else
    float lanes[kWidth];
    storeFloats(lanes, old);
    for (int32_t k = 0; k < kWidth; ++k) {
        const uint32_t take = (bits >> k) & 1;
        lanes[k] = take != 0 ? *from : lanes[k];
        from += take;
    }
    return loadFloats(lanes);
#endif
}

FK_INLINE vi expandInts(vi old, uint32_t bits, const int32_t* from)
{
#if FAST_KERNEL_WIDTH == 16
    return (vi)_mm512_mask_expandloadu_epi32((__m512i)old, (__mmask16)bits, from);
#elif FAST_KERNEL_WIDTH == 8
    const vi spread = loadInts(kLaneTables.expand[bits]);
    const vi got = (vi)_mm256_permutevar8x32_epi32((__m256i)loadInts(from), (__m256i)spread);
    return blendInt(maskFromBits(bits), got, old);
#else
    int32_t lanes[kWidth];
    storeInts(lanes, old);
    for (int32_t k = 0; k < kWidth; ++k) {
        const uint32_t take = (bits >> k) & 1;
        lanes[k] = take != 0 ? *from : lanes[k];
        from += take;
    }
    return loadInts(lanes);
#endif
}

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

// Raises (re + i im) to the power n >= 1 as the scalar reference's
// complexPowers raises each of its two: left-to-right binary, the same
// squarings and multiplications in the same order, so the same bits.
// Fixed != 0 gives the compiler the exponent, so that it unrolls the
// squarings; 0 takes it from n.
template <int32_t Fixed>
FK_INLINE void complexPower(vf& re, vf& im, int32_t n_at_run_time)
{
    const int32_t n = Fixed != 0 ? Fixed : n_at_run_time;
    const vf br = re, bi = im;
    int32_t bit = 30;
    while (bit >= 0 && ((n >> bit) & 1) == 0)
        --bit;
    for (--bit; bit >= 0; --bit) {
        complexSquare(re, im);
        if ((n >> bit) & 1)
            complexMultiply(re, im, br, bi);
    }
}

// Vectors of kWidth lanes stepped side by side. One alone is a chain of
// dependent operations (square root, division, squarings) that the core
// waits on at every step; independent vectors fill those waits. Enough to
// cover the chain's latency, few enough that their state stays mostly in
// registers: 3 for SSE2, 4 for AVX2 and AVX-512.
constexpr int32_t kBlocks = kWidth == 4 ? 3 : 4;
// How many of them one stepGroup call steps with their operations
// interleaved (a divisor of kBlocks). Pairs measured best with AVX2: with
// all four the compiler runs out of registers.
constexpr int32_t kInterleave = kBlocks % 2 == 0 ? 2 : 1;

// The first step of a row is taken for this many vectors of samples at a
// time, which queues the samples it leaves in orbit.
constexpr int32_t kPieceBlocks = 64;
constexpr int32_t kPieceSamples = kPieceBlocks * kWidth;

// The fixed inputs of one row. Every sample of a row starts at the same x
// and y, so the first step's angular factor ((x + i y) / |(x, y)|)^N and
// its |(x, y)| are the same for the whole row.
struct Row {
    const float* zs;
    int32_t count;
    vf start_x, start_y, cx, cy;
    vf rxy2;                // y^2 + x^2 of the start points
    vf rho;                 // its square root
    vf first_ur, first_ui;  // the first step's angular factor, raised to the power
    float julia_cz;
    bool julia;
};

template <int32_t Fixed>
FK_INLINE Row rowInputs(const FastRule& rule, float x, float y, const float* zs, int32_t count,
                        vf one, vf zero)
{
    Row row;
    row.zs = zs;
    row.count = count;
    row.start_x = splat(x);
    row.start_y = splat(y);
    row.cx = rule.julia ? splat(rule.cx) : row.start_x;
    row.cy = rule.julia ? splat(rule.cy) : row.start_y;
    row.julia_cz = rule.cz;
    row.julia = rule.julia;
    // Exactly stepLanes's operations on a point (x, y, z), lane for lane.
    row.rxy2 = row.start_y * row.start_y + row.start_x * row.start_x;
    row.rho = squareRoot(row.rxy2);
    const Mask on_axis = equal(row.rho, zero);
    const vf inv = one / row.rho;
    row.first_ur = blend(on_axis, one, row.start_x * inv);
    row.first_ui = blend(on_axis, zero, row.start_y * inv);
    complexPower<Fixed>(row.first_ur, row.first_ui, rule.power);
    return row;
}

// The z of samples first .. first + kWidth - 1 of the row; lanes past its
// end repeat the last sample (and are never live). Sets in_row.
FK_INLINE vf loadStarts(const Row& row, int32_t first, Mask& in_row)
{
    if (row.count - first >= kWidth) {
        in_row = maskAll();
        return loadFloats(row.zs + first);
    }
    const int32_t lanes = row.count - first;
    in_row = maskFromBits((1u << lanes) - 1u);
    float padded[kWidth];
    for (int32_t k = 0; k < kWidth; ++k)
        padded[k] = row.zs[first + (k < lanes ? k : lanes - 1)];
    return loadFloats(padded);
}

// Enough queued samples to refill every vector at once.
constexpr int32_t kQueueLow = kBlocks * kWidth;
constexpr int32_t kQueueRoom = kPieceSamples + kQueueLow + 2 * kWidth;

// The samples of a row still in orbit after their first step, in sample
// order, with that step's point. Entries [head, tail) are still to do;
// the room past a piece lets whole vectors be written and read at the
// tail.
struct Queue {
    float px[kQueueRoom];
    float py[kQueueRoom];
    float pz[kQueueRoom];
    float start_z[kQueueRoom];
    int32_t sample[kQueueRoom];
    int32_t head, tail;
    int32_t next_piece;  // the row index of the first sample not yet taken a first step
};

// One vector of lanes, each with its own sample of the row and its orbit.
struct Block {
    vf px, py, pz;
    vf start_z, cz;
    vf rxy2;            // py^2 + px^2 of the current point
    vi sample;          // the row index of each lane's sample
    vi iter;            // steps each lane's orbit has taken
    Mask active;        // lanes with an orbit still going
    uint32_t held;      // the same, as bits
    uint32_t finished;  // lanes whose orbit has ended, their verdict not yet written
};

// The kept lanes of finished orbits, as bits.
FK_INLINE uint32_t keptLanes(vf px, vf py, vf pz, vf start_z, Mask finished, const Row& row,
                             vf four, vf thresh)
{
    const vf end_r2 = (py * py + px * px) + pz * pz;
    const vf dx = row.start_x - px;
    const vf dy = row.start_y - py;
    const vf dz = start_z - pz;
    const vf moved2 = (dy * dy + dx * dx) + dz * dz;
    return maskBits(maskAnd(finished, maskAnd(less(end_r2, four), greaterEqual(moved2, thresh))));
}

// Sets the bits of the kept lanes' samples in kept_bits, a bit per
// sample of the span.
FK_INLINE void markKept(uint32_t* kept_bits, uint32_t kept, vi sample)
{
    int32_t at[kWidth];
    storeInts(at, sample);
    for (; kept != 0; kept &= kept - 1) {
        const int32_t s = at[__builtin_ctz(kept)];
        kept_bits[s >> 5] |= 1u << (s & 31);
    }
}

// The first step of the next piece of the row in one pass: the start
// points of a row differ only in z, so the step needs no square root or
// division of its own, and with no branch on the orbits the vectors
// overlap freely. Lanes that start outside radius 2 keep their start
// point. Samples finished after it (most, at the default settings) get
// their verdicts; the others join the queue. Returns the lanes stepped.
template <int32_t Fixed>
FK_INLINE uint64_t firstSteps(const Row& row, const FastRule& rule, Queue& q, uint32_t* kept_bits,
                              vi lane_index, vf four, vf thresh)
{
    const int32_t piece_first = q.next_piece;
    const int32_t piece =
        row.count - piece_first < kPieceSamples ? row.count - piece_first : kPieceSamples;
    q.next_piece += piece;
    // All lanes, or none when max_iter allows no first step, or no second.
    const Mask steps = rule.max_iter >= 1 ? maskAll() : maskNone();
    const Mask more = rule.max_iter >= 2 ? maskAll() : maskNone();
    uint64_t stepped = 0;
    for (int32_t first = piece_first; first < piece_first + piece; first += kWidth) {
        Mask in_row;
        const vf z = loadStarts(row, first, in_row);
        const vf r2 = row.rxy2 + z * z;
        const Mask live = maskAndNot(maskAnd(steps, in_row), greater(r2, four));
        vf wr = z;
        vf wi = row.rho;
        complexPower<Fixed>(wr, wi, rule.power);
        const vf cz = row.julia ? splat(row.julia_cz) : z;
        const vf px = blend(live, row.first_ur * wi + row.cx, row.start_x);
        const vf py = blend(live, row.first_ui * wi + row.cy, row.start_y);
        const vf pz = blend(live, wr + cz, z);
        stepped += countBits(maskBits(live));
        const vf next_r2 = (py * py + px * px) + pz * pz;
        const uint32_t go_on = maskBits(maskAndNot(maskAnd(more, live), greater(next_r2, four)));
        const uint32_t kept = keptLanes(px, py, pz, z, in_row, row, four, thresh);
        // kWidth divides 32, so a vector's bits lie in one word.
        kept_bits[first >> 5] |= (kept & ~go_on) << (first & 31);
        // Written whatever the outcome, counted only for lanes that go on:
        // no branch on the orbits.
        compressFloats(q.px + q.tail, go_on, px);
        compressFloats(q.py + q.tail, go_on, py);
        compressFloats(q.pz + q.tail, go_on, pz);
        compressFloats(q.start_z + q.tail, go_on, z);
        compressInts(q.sample + q.tail, go_on, lane_index + first);
        q.tail += (int32_t)countBits(go_on);
    }
    return stepped;
}

// Makes sure the queue holds enough samples to refill every vector, or
// all the row has left: moves what is left to the front and takes the first step of
// pieces until it does. Returns the lanes stepped.
template <int32_t Fixed>
FK_INLINE uint64_t topUp(const Row& row, const FastRule& rule, Queue& q, uint32_t* kept_bits,
                         vi lane_index, vf four, vf thresh)
{
    uint64_t stepped = 0;
    while (q.tail - q.head < kQueueLow && q.next_piece < row.count) {
        const int32_t left = q.tail - q.head;
        for (int32_t k = 0; k < left; ++k) {
            q.px[k] = q.px[q.head + k];
            q.py[k] = q.py[q.head + k];
            q.pz[k] = q.pz[q.head + k];
            q.start_z[k] = q.start_z[q.head + k];
            q.sample[k] = q.sample[q.head + k];
        }
        q.head = 0;
        q.tail = left;
        stepped += firstSteps<Fixed>(row, rule, q, kept_bits, lane_index, four, thresh);
    }
    return stepped;
}

// The lowest `n` of the set bits of `bits`.
FK_INLINE uint32_t lowestBits(uint32_t bits, uint32_t n)
{
    uint32_t taken = 0;
    for (; n != 0 && bits != 0; --n) {
        taken |= bits & (0u - bits);
        bits &= bits - 1;
    }
    return taken;
}

// Lanes are refilled once this many of a vector's have no orbit: each
// refill costs the same whatever it brings, so it waits for several.
constexpr uint32_t kRefillAt = kWidth / 2;

// Readies b for the next step: a lane's orbit stops for good once r2 > 4
// (exactly 4 and NaN carry on) or after max_iter steps. Once enough lanes
// are without an orbit, the finished ones get their verdicts and all of
// them take the next samples from the queue. Returns how many lanes
// step.
FK_INLINE uint32_t readyBlock(Block& b, const Row& row, const FastRule& rule, Queue& q,
                              uint32_t* kept_bits, vf four, vf thresh)
{
    const vf rxy2 = b.py * b.py + b.px * b.px;
    const vf r2 = rxy2 + b.pz * b.pz;
    const Mask go =
        maskAndNot(maskAnd(b.active, lessInt(b.iter, splatInt(rule.max_iter))), greater(r2, four));
    b.rxy2 = rxy2;
    b.active = go;
    const uint32_t go_bits = maskBits(go);
    // Finished lanes keep their last point until their verdict is written.
    b.finished |= b.held & ~go_bits;
    b.held = go_bits;
    const uint32_t free = kAllLanes & ~go_bits;
    if (countBits(free) < kRefillAt)
        return countBits(go_bits);
    const int32_t queued = q.tail - q.head;
    if (b.finished != 0) {
        markKept(
            kept_bits,
            keptLanes(b.px, b.py, b.pz, b.start_z, maskFromBits(b.finished), row, four, thresh),
            b.sample);
        b.finished = 0;
    }
    if (queued == 0)
        return countBits(go_bits);
    const uint32_t fill = (int32_t)countBits(free) <= queued ? free : lowestBits(free, queued);
    b.px = expandFloats(b.px, fill, q.px + q.head);
    b.py = expandFloats(b.py, fill, q.py + q.head);
    b.pz = expandFloats(b.pz, fill, q.pz + q.head);
    b.start_z = expandFloats(b.start_z, fill, q.start_z + q.head);
    b.sample = expandInts(b.sample, fill, q.sample + q.head);
    q.head += (int32_t)countBits(fill);
    const Mask filled = maskFromBits(fill);
    b.cz = row.julia ? splat(row.julia_cz) : b.start_z;
    // Every queued sample has taken its first step and goes on.
    b.iter = blendInt(filled, splatInt(1), b.iter);
    b.rxy2 = b.py * b.py + b.px * b.px;
    b.active = maskOr(go, filled);
    b.held = go_bits | fill;
    return countBits(b.held);
}

// One step of the map for the active lanes of K vectors; the other lanes
// keep their point. Each operation is written for the K vectors before
// the next, so that the instruction stream interleaves their chains: the
// core's scheduler, which holds only so many waiting operations, then
// holds work of several vectors at once instead of a long stretch of one
// waiting on itself.
template <int32_t Fixed, int32_t K>
FK_INLINE void stepGroup(Block* b, const Row& row, int32_t power, vf one, vf zero)
{
    vf ur[K], ui[K], wr[K], wi[K];
    KERNEL_UNROLL_16
    for (int32_t s = 0; s < K; ++s)
        wi[s] = squareRoot(b[s].rxy2);
    KERNEL_UNROLL_16
    for (int32_t s = 0; s < K; ++s) {
        const vf inv = one / wi[s];
        const Mask on_axis = equal(wi[s], zero);
        ur[s] = blend(on_axis, one, b[s].px * inv);
        ui[s] = blend(on_axis, zero, b[s].py * inv);
        wr[s] = b[s].pz;
    }
    // Both powers of every vector, as complexPower raises one, each
    // operation across the vectors; unrolled in full when the exponent is
    // known.
    const int32_t n = Fixed != 0 ? Fixed : power;
    vf bur[K], bui[K], bwr[K], bwi[K];
    KERNEL_UNROLL_16
    for (int32_t s = 0; s < K; ++s) {
        bur[s] = ur[s];
        bui[s] = ui[s];
        bwr[s] = wr[s];
        bwi[s] = wi[s];
    }
    int32_t bit = 30;
    while (bit >= 0 && ((n >> bit) & 1) == 0)
        --bit;
    KERNEL_UNROLL_32
    for (--bit; bit >= 0; --bit) {
        KERNEL_UNROLL_16
        for (int32_t s = 0; s < K; ++s) {
            complexSquare(ur[s], ui[s]);
            complexSquare(wr[s], wi[s]);
        }
        if ((n >> bit) & 1) {
            KERNEL_UNROLL_16
            for (int32_t s = 0; s < K; ++s) {
                complexMultiply(ur[s], ui[s], bur[s], bui[s]);
                complexMultiply(wr[s], wi[s], bwr[s], bwi[s]);
            }
        }
    }
    KERNEL_UNROLL_16
    for (int32_t s = 0; s < K; ++s) {
        b[s].px = blend(b[s].active, ur[s] * wi[s] + row.cx, b[s].px);
        b[s].py = blend(b[s].active, ui[s] * wi[s] + row.cy, b[s].py);
        b[s].pz = blend(b[s].active, wr[s] + b[s].cz, b[s].pz);
        b[s].iter += splatInt(1);
    }
}

// A row is taken in spans of at most this many samples, a bit each in
// the kept set. Lanes are refilled across the pieces of a span, and run
// dry only at its end.
constexpr int32_t kSpan = 2048;

// Samples first .. first + count - 1 of the row: appends the kept ones'
// indices to keep[] in order and returns how many; adds the lanes stepped
// to *steps.
template <int32_t Fixed>
FK_INLINE int32_t sampleSpan(const FastRule& rule, Row row, int32_t first, int32_t count,
                             int32_t* keep, uint64_t* steps)
{
    const vf one = splat(1.0f);
    const vf zero = splat(0.0f);
    const vf four = splat(4.0f);
    const vf thresh = splat(rule.orbitthresh2);
    const vi lane_index = loadInts(kLaneIndex);
    row.zs += first;
    row.count = count;
    uint32_t kept_bits[kSpan / 32];
    for (uint32_t& word : kept_bits)
        word = 0;
    Queue q;
    q.head = q.tail = 0;
    q.next_piece = 0;
    // Idle lanes step on with zeros, their results never read.
    Block blocks[kBlocks];
    for (Block& b : blocks) {
        b.px = b.py = b.pz = b.start_z = b.cz = b.rxy2 = zero;
        b.sample = b.iter = splatInt(0);
        b.active = maskNone();
        b.held = b.finished = 0;
    }
    for (;;) {
        *steps += topUp<Fixed>(row, rule, q, kept_bits, lane_index, four, thresh);
        uint32_t stepping = 0;
        KERNEL_UNROLL_16
        for (int32_t s = 0; s < kBlocks; ++s)
            stepping += readyBlock(blocks[s], row, rule, q, kept_bits, four, thresh);
        if (stepping == 0)
            break;
        *steps += stepping;
        // At a span's end some vectors run dry. A group with no lane left
        // is skipped: its idle steps would only compete for the same units
        // with the vectors still going, which then wait on their own
        // chains.
        KERNEL_UNROLL_16
        for (int32_t s = 0; s < kBlocks; s += kInterleave) {
            uint32_t any = 0;
            KERNEL_UNROLL_16
            for (int32_t k = 0; k < kInterleave; ++k)
                any |= maskBits(blocks[s + k].active);
            if (any != 0)
                stepGroup<Fixed, kInterleave>(blocks + s, row, rule.power, one, zero);
        }
    }
    int32_t kept = 0;
    for (int32_t w = 0; w < (count + 31) / 32; ++w)
        for (uint32_t bits = kept_bits[w]; bits != 0; bits &= bits - 1)
            keep[kept++] = first + w * 32 + __builtin_ctz(bits);
    return kept;
}

template <int32_t Fixed>
FK_INLINE int32_t sampleBlocks(const FastRule& rule, float x, float y, const float* zs,
                               int32_t count, int32_t* keep, uint64_t* iterations)
{
    const Row row = rowInputs<Fixed>(rule, x, y, zs, count, splat(1.0f), splat(0.0f));
    int32_t kept = 0;
    uint64_t steps = 0;
    for (int32_t first = 0; first < count; first += kSpan) {
        const int32_t n = count - first < kSpan ? count - first : kSpan;
        kept += sampleSpan<Fixed>(rule, row, first, n, keep + kept, &steps);
    }
    *iterations += steps;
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
