// The integer-power kernel on blocks of W consecutive z samples of a row,
// several blocks in flight at once. This one source is compiled once per
// instruction set, with FAST_KERNEL_WIDTH 4 (SSE2), 8 (AVX2) or 16
// (AVX-512F) and the matching target flag on that object alone; the
// dispatcher picks a build at run time.
//
// Lane by lane, while a lane's orbit goes on, it does exactly the
// operations of fast_kernel_scalar.cpp in the same order, so every build
// gives the scalar reference's bits. (A lane whose orbit has ended may be
// stepped on; no kept point or count depends on what it computes.)
//
// Rules this file keeps:
// - No inline or template function shared with other sources (so no
//   standard headers beyond <cstdint>): the linker keeps one copy of such a
//   function, and baseline code could end up calling this build's copy.
// - Every helper is force-inlined and no vector crosses a call, and input
//   and output go through unaligned copies. The blocks' state lives in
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

#if FAST_KERNEL_WIDTH == 4
FK_INLINE vf squareRoot(vf v)
{
    return (vf)_mm_sqrt_ps((__m128)v);
}
FK_INLINE uint32_t laneBits(vi mask)
{
    return (uint32_t)_mm_movemask_ps((__m128)mask);
}
// mask lanes are all ones or all zeros: yes where set, no elsewhere.
FK_INLINE vf blend(vi mask, vf yes, vf no)
{
    return (vf)(((vi)yes & mask) | ((vi)no & ~mask));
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
// One instruction where the and, and-not and or take three.
FK_INLINE vf blend(vi mask, vf yes, vf no)
{
    return (vf)_mm256_blendv_ps((__m256)no, (__m256)yes, (__m256)mask);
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
// The compiler makes one ternary-logic instruction of it.
FK_INLINE vf blend(vi mask, vf yes, vf no)
{
    return (vf)(((vi)yes & mask) | ((vi)no & ~mask));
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

// The sum of v's lanes.
FK_INLINE uint64_t laneSum(vi v)
{
    int32_t lanes[kWidth];
    __builtin_memcpy(lanes, &v, sizeof lanes);
    uint64_t sum = 0;
    for (int32_t k = 0; k < kWidth; ++k)
        sum += (uint64_t)(uint32_t)lanes[k];
    return sum;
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

// Blocks of kWidth lanes stepped side by side. One block alone is a chain
// of dependent operations (square root, division, squarings) that the core
// waits on at every step; independent blocks fill those waits. Enough to
// cover the chain's latency, few enough that their state stays mostly in
// registers. Measured best with 3 for SSE2, 4 for AVX2; AVX-512, with
// twice the registers, takes AVX2's figure untried.
constexpr int32_t kBlocks = kWidth == 4 ? 3 : 4;
// How many of them one stepGroup call steps with their operations
// interleaved (a divisor of kBlocks). Pairs measured best with AVX2: with
// all four the compiler runs out of registers.
constexpr int32_t kInterleave = kBlocks % 2 == 0 ? 2 : 1;

// A row is taken in pieces of at most this many blocks: the first step of
// a piece's blocks is taken in one pass, and their kept lanes are noted
// until the piece is done, since blocks finish out of order.
constexpr int32_t kPieceBlocks = 64;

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
    // Exactly stepBlock's operations on a point (x, y, z), lane for lane.
    row.rxy2 = row.start_y * row.start_y + row.start_x * row.start_x;
    row.rho = squareRoot(row.rxy2);
    const vi on_axis = row.rho == zero;
    const vf inv = one / row.rho;
    row.first_ur = blend(on_axis, one, row.start_x * inv);
    row.first_ui = blend(on_axis, zero, row.start_y * inv);
    complexPower<Fixed>(row.first_ur, row.first_ui, rule.power);
    return row;
}

// The z of samples first .. first + kWidth - 1 of the row; lanes past its
// end repeat the last sample (and are never live). Sets in_row.
FK_INLINE vf loadStarts(const Row& row, int32_t first, vi lane_index, vi& in_row)
{
    if (row.count - first >= kWidth) {
        in_row = splatInt(-1);
        return loadFloats(row.zs + first);
    }
    const int32_t lanes = row.count - first;
    in_row = lane_index < splatInt(lanes);
    float padded[kWidth];
    for (int32_t k = 0; k < kWidth; ++k)
        padded[k] = row.zs[first + (k < lanes ? k : lanes - 1)];
    return loadFloats(padded);
}

// One block of kWidth consecutive samples of a row and their orbits.
struct Block {
    vf px, py, pz;
    vf start_z, cz;
    vf rxy2;        // py^2 + px^2 of the current point
    vi live;        // lanes still iterating; a mask, so every bit set (-1) or none.
                    // Once clear, the lane's point no longer enters any result.
    int32_t first;  // the row index of lane 0's sample; -1 when the slot is idle
    int32_t iter;   // steps taken
};

// The orbits of a piece's blocks after their first step, for the blocks
// that still have a live lane; the rest are finished by then.
struct FirstSteps {
    struct Orbit {
        vf px, py, pz;
        vi live;
    };
    Orbit orbit[kPieceBlocks];
    int32_t block[kPieceBlocks];  // the piece's blocks to go on with, in order
    int32_t count;
};

// The kept lanes of a finished orbit, as bits, among `lanes`: those whose
// point is their orbit's end.
FK_INLINE uint32_t keptLanes(vf px, vf py, vf pz, vf start_z, vi lanes, const Row& row, vf four,
                             vf thresh)
{
    const vf end_r2 = (py * py + px * px) + pz * pz;
    const vf dx = row.start_x - px;
    const vf dy = row.start_y - py;
    const vf dz = start_z - pz;
    const vf moved2 = (dy * dy + dx * dx) + dz * dz;
    return laneBits(lanes & (end_r2 < four) & (moved2 >= thresh));
}

// The first step of every block of the piece starting at piece_first, in
// one pass: the start points of a row differ only in z, so the step needs
// no square root or division of its own, and with no branch on the orbits
// the blocks overlap freely. GoesOn: max_iter allows a second step, so
// the blocks with a lane still in orbit are listed in `first` for the
// stepping loop. Otherwise every orbit ends here, lanes that started
// outside radius 2 at their start point, and each block's kept lanes go
// to kept_bits. Returns the lanes stepped.
template <int32_t Fixed, bool GoesOn>
FK_INLINE uint64_t firstSteps(const Row& row, const FastRule& rule, int32_t piece_first,
                              int32_t blocks, FirstSteps& first, uint32_t* kept_bits, vi lane_index,
                              vf four, vf thresh)
{
    // All lanes, or none when max_iter allows no first step.
    const vi steps = splatInt(rule.max_iter >= 1 ? -1 : 0);
    // Counted lane by lane: one operation a block, where counting the
    // mask's bits takes a dozen without a bit-count instruction.
    vi stepped = splatInt(0);
    first.count = 0;
    for (int32_t g = 0; g < blocks; ++g) {
        vi in_row;
        const vf z = loadStarts(row, piece_first + g * kWidth, lane_index, in_row);
        const vf r2 = row.rxy2 + z * z;
        const vi live = steps & in_row & ~(r2 > four);
        vf wr = z;
        vf wi = row.rho;
        complexPower<Fixed>(wr, wi, rule.power);
        const vf cz = row.julia ? splat(row.julia_cz) : z;
        vf px = row.first_ur * wi + row.cx;
        vf py = row.first_ui * wi + row.cy;
        vf pz = wr + cz;
        stepped -= live;
        if (!GoesOn) {
            // The orbits end here: the end test sees lanes that took no
            // step at their start point.
            px = blend(live, px, row.start_x);
            py = blend(live, py, row.start_y);
            pz = blend(live, pz, z);
            kept_bits[g] = keptLanes(px, py, pz, z, in_row, row, four, thresh);
            continue;
        }
        // A block that goes on no further has no kept lane: every lane of
        // it escaped, started outside or lies past the row's end. The
        // others are given their kept lanes when they finish.
        kept_bits[g] = 0;
        const vf next_r2 = (py * py + px * px) + pz * pz;
        const vi go_on = live & ~(next_r2 > four);
        // Written whatever the outcome, counted only for blocks that go
        // on: no branch on the orbits.
        const int32_t slot = first.count;
        first.orbit[slot] = FirstSteps::Orbit{px, py, pz, go_on};
        first.block[slot] = g;
        first.count += laneBits(go_on) != 0 ? 1 : 0;
    }
    return laneSum(stepped);
}

// Puts listed block `index` of the piece into b after its first step, or
// leaves b idle (no live lane) when none is left.
FK_INLINE void loadBlock(Block& b, const Row& row, const FirstSteps& first, int32_t piece_first,
                         int32_t index, vi lane_index)
{
    if (index >= first.count) {
        // Idle blocks step on with zeros, their results never read.
        b.px = b.py = b.pz = b.start_z = b.cz = b.rxy2 = splat(0.0f);
        b.live = splatInt(0);
        b.first = -1;
        b.iter = 0;
        return;
    }
    b.first = piece_first + first.block[index] * kWidth;
    vi in_row;  // the listed orbit's live lanes are in the row already
    b.start_z = loadStarts(row, b.first, lane_index, in_row);
    b.cz = row.julia ? splat(row.julia_cz) : b.start_z;
    b.px = first.orbit[index].px;
    b.py = first.orbit[index].py;
    b.pz = first.orbit[index].pz;
    b.rxy2 = splat(0.0f);  // set by readyBlock before any step
    b.live = first.orbit[index].live;
    b.iter = 1;
}

// Readies b for the next step: a lane stops for good once r2 > 4 (exactly 4
// and NaN carry on); a block with no live lane left, or with max_iter steps
// taken, is finished, its kept lanes noted in kept_bits (only live lanes
// can be kept: an escaped lane stepped on past its escape), and the next
// listed block of the piece takes its place. Returns how many lanes step.
FK_INLINE uint32_t readyBlock(Block& b, const Row& row, const FirstSteps& first,
                              int32_t piece_first, int32_t max_iter, int32_t& next,
                              uint32_t* kept_bits, vi lane_index, vf four, vf thresh)
{
    while (b.first >= 0) {
        b.rxy2 = b.py * b.py + b.px * b.px;
        const vf r2 = b.rxy2 + b.pz * b.pz;
        b.live &= ~(r2 > four);
        const uint32_t bits = laneBits(b.live);
        // One branch for both ends of a block, whose outcome no predictor
        // foresees, rather than two.
        if ((bits != 0) & (b.iter < max_iter))
            return countBits(bits);
        kept_bits[(b.first - piece_first) / kWidth] =
            keptLanes(b.px, b.py, b.pz, b.start_z, b.live, row, four, thresh);
        loadBlock(b, row, first, piece_first, next++, lane_index);
    }
    return 0;
}

// One step of the map for every lane of K blocks. No lane is held back:
// the point of a lane that has escaped (or of an idle block) no longer
// enters any result (the live mask is never set again and the end test
// takes only live lanes), and selecting the live lanes' results would cost
// three operations a step. Each operation is written for the K
// blocks before the next, so that the instruction stream interleaves
// their chains: the core's scheduler, which holds only so many waiting
// operations, then holds work of several blocks at once instead of a
// long stretch of one block waiting on itself.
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
        const vi on_axis = wi[s] == zero;
        ur[s] = blend(on_axis, one, b[s].px * inv);
        ui[s] = blend(on_axis, zero, b[s].py * inv);
        wr[s] = b[s].pz;
    }
    // Both powers of every block, as complexPower raises one, each
    // operation across the blocks; unrolled in full when the exponent is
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
        b[s].px = ur[s] * wi[s] + row.cx;
        b[s].py = ui[s] * wi[s] + row.cy;
        b[s].pz = wr[s] + b[s].cz;
        ++b[s].iter;
    }
}

// The blocks listed in `first` stepped kBlocks at a time until each is
// finished. Returns the lanes stepped.
template <int32_t Fixed>
FK_INLINE uint64_t stepListed(const Row& row, const FastRule& rule, int32_t piece_first,
                              const FirstSteps& first, uint32_t* kept_bits, vi lane_index, vf four,
                              vf thresh)
{
    const vf one = splat(1.0f);
    const vf zero = splat(0.0f);
    uint64_t steps = 0;
    Block blocks[kBlocks];
    int32_t next = 0;
    for (int32_t s = 0; s < kBlocks; ++s)
        loadBlock(blocks[s], row, first, piece_first, next++, lane_index);
    for (;;) {
        uint32_t stepping = 0;
        KERNEL_UNROLL_16
        for (int32_t s = 0; s < kBlocks; ++s)
            stepping += readyBlock(blocks[s], row, first, piece_first, rule.max_iter, next,
                                   kept_bits, lane_index, four, thresh);
        if (stepping == 0)
            break;
        steps += stepping;
        // Near a piece's end some slots are idle. A group with no block
        // left is skipped: its idle steps would only compete for the same
        // units with the blocks still going, which then wait on their own
        // chains.
        KERNEL_UNROLL_16
        for (int32_t s = 0; s < kBlocks; s += kInterleave) {
            bool any = false;
            KERNEL_UNROLL_16
            for (int32_t k = 0; k < kInterleave; ++k)
                any = any || blocks[s + k].first >= 0;
            if (any)
                stepGroup<Fixed, kInterleave>(blocks + s, row, rule.power, one, zero);
        }
    }
    return steps;
}

template <int32_t Fixed>
FK_INLINE int32_t sampleBlocks(const FastRule& rule, float x, float y, const float* zs,
                               int32_t count, int32_t* keep, uint64_t* iterations)
{
    const vf four = splat(4.0f);
    const vf thresh = splat(rule.orbitthresh2);
    const vi lane_index = loadInts(kLaneIndex);
    const Row row = rowInputs<Fixed>(rule, x, y, zs, count, splat(1.0f), splat(0.0f));
    int32_t kept = 0;
    uint64_t steps = 0;

    for (int32_t piece_first = 0; piece_first < count; piece_first += kPieceBlocks * kWidth) {
        const int32_t piece = count - piece_first < kPieceBlocks * kWidth ? count - piece_first
                                                                          : kPieceBlocks * kWidth;
        const int32_t piece_blocks = (piece + kWidth - 1) / kWidth;
        uint32_t kept_bits[kPieceBlocks];
        FirstSteps first;
        if (rule.max_iter >= 2)
            steps += firstSteps<Fixed, true>(row, rule, piece_first, piece_blocks, first, kept_bits,
                                             lane_index, four, thresh);
        else
            steps += firstSteps<Fixed, false>(row, rule, piece_first, piece_blocks, first,
                                              kept_bits, lane_index, four, thresh);
        steps +=
            stepListed<Fixed>(row, rule, piece_first, first, kept_bits, lane_index, four, thresh);
        for (int32_t g = 0; g < piece_blocks; ++g)
            for (uint32_t bits = kept_bits[g]; bits != 0; bits &= bits - 1)
                keep[kept++] = piece_first + g * kWidth + __builtin_ctz(bits);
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
