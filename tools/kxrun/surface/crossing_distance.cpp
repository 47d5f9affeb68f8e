#include "crossing_distance.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
// GCC and Clang compile an AVX2 path beside the portable one and choose
// between them when the search runs. Not for Windows, where GCC cannot
// align the stack for 32-byte registers.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__)) &&     \
    !defined(_WIN32)
#define KXRUN_CROSSINGS_AVX2 1
#include <immintrin.h>
#else
#define KXRUN_CROSSINGS_AVX2 0
#endif

namespace kxrun::surface {

namespace {

using Best = std::array<float, FloatLeaf::SIZE>;

// The leaf whose distances are sought: its origin, its first and last
// voxel centres and the reach.
struct Target {
    openvdb::Coord origin;
    openvdb::Vec3f lo, hi;
    float reach;
};

// The index of the lowest set bit of a non-zero mask.
int lowestBit(unsigned mask)
{
#if defined(__GNUC__)
    return __builtin_ctz(mask);
#else
    int n = 0;
    while ((mask & 1u) == 0) {
        mask >>= 1;
        ++n;
    }
    return n;
#endif
}

// Whether the crossing's box reaches the leaf spanning [lo, hi] on every
// axis (when not, the box holds no voxel of the leaf).
bool withinReach(const openvdb::Vec3f& p, float reach, const openvdb::Vec3f& lo,
                 const openvdb::Vec3f& hi)
{
#if defined(__SSE2__) || defined(_M_X64)
    const __m128 c = _mm_setr_ps(p.x(), p.y(), p.z(), 0.0f), r = _mm_set1_ps(reach);
    const __m128 below = _mm_cmplt_ps(_mm_add_ps(c, r), _mm_setr_ps(lo.x(), lo.y(), lo.z(), 0.0f));
    const __m128 above = _mm_cmpgt_ps(_mm_sub_ps(c, r), _mm_setr_ps(hi.x(), hi.y(), hi.z(), 0.0f));
    return _mm_movemask_ps(_mm_or_ps(below, above)) == 0;
#else
    for (int k = 0; k < 3; ++k)
        if (p[k] + reach < lo[k] || p[k] - reach > hi[k])
            return false;
    return true;
#endif
}

// Squared offsets from a crossing's coordinate `p` to the eight voxel
// centres of a leaf's axis starting at `from`: (float(from + k) - p)².
void squaredOffsets(int from, float p, float out[kLeafDim])
{
#if defined(__SSE2__) || defined(_M_X64)
    const __m128 c = _mm_set1_ps(p);
    const __m128i base = _mm_set1_epi32(from);
    const __m128 a =
        _mm_sub_ps(_mm_cvtepi32_ps(_mm_add_epi32(base, _mm_setr_epi32(0, 1, 2, 3))), c);
    const __m128 b =
        _mm_sub_ps(_mm_cvtepi32_ps(_mm_add_epi32(base, _mm_setr_epi32(4, 5, 6, 7))), c);
    _mm_storeu_ps(out, _mm_mul_ps(a, a));
    _mm_storeu_ps(out + 4, _mm_mul_ps(b, b));
#else
    for (int k = 0; k < kLeafDim; ++k) {
        const float d = float(from + k) - p;
        out[k] = d * d;
    }
#endif
}

// A bit k set where v[k] is below `limit`.
unsigned below(const float v[kLeafDim], float limit)
{
#if defined(__SSE2__) || defined(_M_X64)
    const __m128 l = _mm_set1_ps(limit);
    return unsigned(_mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(v), l)) |
                    _mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(v + 4), l)) << 4);
#else
    unsigned bits = 0;
    for (int k = 0; k < kLeafDim; ++k)
        bits |= unsigned(v[k] < limit) << k;
    return bits;
#endif
}

// out[k] = s + v[k].
void addTo(float s, const float v[kLeafDim], float out[kLeafDim])
{
#if defined(__SSE2__) || defined(_M_X64)
    const __m128 c = _mm_set1_ps(s);
    _mm_storeu_ps(out, _mm_add_ps(c, _mm_loadu_ps(v)));
    _mm_storeu_ps(out + 4, _mm_add_ps(c, _mm_loadu_ps(v + 4)));
#else
    for (int k = 0; k < kLeafDim; ++k)
        out[k] = s + v[k];
#endif
}

// row[k] = min(row[k], dxy + dz2[k]) for the eight voxels of a z row, the
// minimum keeping the old value on ties as std::min(row, d) does.
void foldRow(float* row, float dxy, const float dz2[kLeafDim])
{
#if defined(__SSE2__) || defined(_M_X64)
    const __m128 d = _mm_set1_ps(dxy);
    _mm_storeu_ps(row, _mm_min_ps(_mm_add_ps(d, _mm_loadu_ps(dz2)), _mm_loadu_ps(row)));
    _mm_storeu_ps(row + 4, _mm_min_ps(_mm_add_ps(d, _mm_loadu_ps(dz2 + 4)), _mm_loadu_ps(row + 4)));
#else
    for (int k = 0; k < kLeafDim; ++k) {
        const float d = dxy + dz2[k];
        row[k] = d < row[k] ? d : row[k];
    }
#endif
}

// One crossing's squared distances folded into `best`, a z row of the leaf
// at a time. The sums are those of Vec3f::lengthSqr, (dx² + dy²) + dz², in
// that order, so each voxel gets the same bits as a search voxel by voxel
// through the crossing's box of half-width `reach`. Whole rows and whole x
// slices are taken, wherever the box ends, if only dx² is below reach²: a
// voxel outside the box is at least `reach` away on one axis, so its float
// sum is at least reach² (every step rounds monotonically), and `best` never
// exceeds reach², its start, so the minimum keeps the value it had. Fixed
// loops cost less here than branching on each row.
struct PortableRows {
    static void fold(const openvdb::Vec3f& p, const Target& t, Best& best)
    {
        const float limit = t.reach * t.reach;
        float dx2[kLeafDim], dy2[kLeafDim], dz2[kLeafDim], dxy[kLeafDim];
        squaredOffsets(t.origin.x(), p.x(), dx2);
        squaredOffsets(t.origin.y(), p.y(), dy2);
        squaredOffsets(t.origin.z(), p.z(), dz2);
        for (unsigned slices = below(dx2, limit); slices != 0; slices &= slices - 1) {
            const int i = lowestBit(slices);
            addTo(dx2[i], dy2, dxy);
            for (int j = 0; j < kLeafDim; ++j)
                foldRow(best.data() + (i * kLeafDim + j) * kLeafDim, dxy[j], dz2);
        }
    }
};

// The crossings of one neighbouring leaf folded into the target's `best`.
template <class Rows>
void foldLeaf(const Samples& samples, const Target& t, Best& best)
{
    for (const openvdb::Vec3f& p : samples)
        if (withinReach(p, t.reach, t.lo, t.hi))
            Rows::fold(p, t, best);
}

void foldLeafPortable(const Samples& samples, const Target& t, Best& best)
{
    foldLeaf<PortableRows>(samples, t, best);
}

#if KXRUN_CROSSINGS_AVX2
// The same sums, a z row to one AVX2 register.
struct Avx2Rows {
    __attribute__((target("avx2"))) static __m256 squaredOffsets(int from, float p)
    {
        const __m256 d =
            _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(
                              _mm256_set1_epi32(from), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))),
                          _mm256_set1_ps(p));
        return _mm256_mul_ps(d, d);
    }

    __attribute__((target("avx2"))) static void fold(const openvdb::Vec3f& p, const Target& t,
                                                     Best& best)
    {
        const float limit = t.reach * t.reach;
        const __m256 dx2 = squaredOffsets(t.origin.x(), p.x());
        const __m256 dy2 = squaredOffsets(t.origin.y(), p.y());
        const __m256 dz2 = squaredOffsets(t.origin.z(), p.z());
        float dx2s[kLeafDim], dxy[kLeafDim];
        _mm256_storeu_ps(dx2s, dx2);
        unsigned slices =
            unsigned(_mm256_movemask_ps(_mm256_cmp_ps(dx2, _mm256_set1_ps(limit), _CMP_LT_OQ)));
        for (; slices != 0; slices &= slices - 1) {
            const int i = lowestBit(slices);
            _mm256_storeu_ps(dxy, _mm256_add_ps(_mm256_set1_ps(dx2s[i]), dy2));
            float* slice = best.data() + i * kLeafDim * kLeafDim;
            for (int j = 0; j < kLeafDim; ++j) {
                float* row = slice + j * kLeafDim;
                _mm256_storeu_ps(row, _mm256_min_ps(_mm256_add_ps(_mm256_set1_ps(dxy[j]), dz2),
                                                    _mm256_loadu_ps(row)));
            }
        }
    }
};

// Flattened, so that the row code is inlined where AVX2 is allowed.
__attribute__((target("avx2"), flatten)) void foldLeafAvx2(const Samples& samples, const Target& t,
                                                           Best& best)
{
    foldLeaf<Avx2Rows>(samples, t, best);
}
#endif

using LeafFold = void (*)(const Samples&, const Target&, Best&);

LeafFold leafFold(RowCode code)
{
    if (code == RowCode::Automatic)
        code = rowCodeAvailable(RowCode::Avx2) ? RowCode::Avx2 : RowCode::Portable;
    if (!rowCodeAvailable(code))
        throw std::invalid_argument("this processor cannot run the crossing search asked for");
#if KXRUN_CROSSINGS_AVX2
    if (code == RowCode::Avx2)
        return foldLeafAvx2;
#endif
    return foldLeafPortable;
}

}  // namespace

bool rowCodeAvailable(RowCode code)
{
    switch (code) {
    case RowCode::Automatic:
    case RowCode::Portable:
        return true;
    case RowCode::Avx2:
#if KXRUN_CROSSINGS_AVX2
        return __builtin_cpu_supports("avx2") != 0;
#else
        return false;
#endif
    }
    return false;
}

std::array<float, FloatLeaf::SIZE> nearestCrossings(const openvdb::Coord& origin,
                                                    const CrossingIndex& index, float reach)
{
    return nearestCrossings(origin, index, reach, RowCode::Automatic);
}

std::array<float, FloatLeaf::SIZE> nearestCrossings(const openvdb::Coord& origin,
                                                    const CrossingIndex& index, float reach,
                                                    RowCode code)
{
    if (!(reach >= 0.0f) || !std::isfinite(reach))
        throw std::invalid_argument(
            "the reach of a crossing search must be finite and not negative");
    const LeafFold fold = leafFold(code);
    Best best;
    best.fill(reach * reach);
    const int r = (int(std::ceil(reach)) + kLeafDim - 1) / kLeafDim * kLeafDim;
    const openvdb::Vec3f lo = origin.asVec3s();
    const Target t{origin, lo, lo + openvdb::Vec3f(float(kLeafDim - 1)), reach};
    for (int x = -r; x <= r; x += kLeafDim)
        for (int y = -r; y <= r; y += kLeafDim)
            for (int z = -r; z <= r; z += kLeafDim) {
                const auto found = index.leafOf.find(leafKey(origin.offsetBy(x, y, z)));
                if (found != index.leafOf.end())
                    fold(index.samples[found->second], t, best);
            }
    return best;
}

}  // namespace kxrun::surface
