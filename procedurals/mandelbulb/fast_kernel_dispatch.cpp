// Choosing a build of the integer-power kernel at run time, and feeding it
// rows. Compiled for the baseline instruction set: nothing here may run an
// instruction the processor lacks before the check.
#include "fast_kernel.h"

#include "fast_kernel_block.h"

#include <atomic>
#include <cmath>

namespace {

// The widest build this processor runs. The checks also cover the
// operating system: they report AVX only when it saves the wide registers.
FastPath widestAvailable()
{
#if defined(BULBSCATTER_FAST_KERNEL_X86)
#if defined(BULBSCATTER_FAST_KERNEL_AVX)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return FastPath::Avx512;
    if (__builtin_cpu_supports("avx2"))
        return FastPath::Avx2;
#endif
    return FastPath::Sse2;
#else
    return FastPath::Scalar;
#endif
}

FastPath chosenPath()
{
    static const FastPath chosen = widestAvailable();
    return chosen;
}

std::atomic<FastPath> g_forced{FastPath::Automatic};

FastBlockFn blockFunction(FastPath path)
{
    switch (path) {
#if defined(BULBSCATTER_FAST_KERNEL_X86)
    case FastPath::Sse2:
        return fastBlockSse2;
#if defined(BULBSCATTER_FAST_KERNEL_AVX)
    case FastPath::Avx2:
        return fastBlockAvx2;
    case FastPath::Avx512:
        return fastBlockAvx512;
#endif
#endif
    default:
        return fastBlockScalar;
    }
}

}  // namespace

bool fastKernelApplies(float power)
{
    // NaN fails every comparison, so it stays on the C-library path too.
    return power >= 1.0f && power <= 32.0f && power == std::floor(power);
}

bool fastPathAvailable(FastPath path)
{
    switch (path) {
    case FastPath::Automatic:
    case FastPath::Scalar:
        return true;
    case FastPath::Sse2:
        return chosenPath() != FastPath::Scalar;
    case FastPath::Avx2:
        return chosenPath() == FastPath::Avx2 || chosenPath() == FastPath::Avx512;
    case FastPath::Avx512:
        return chosenPath() == FastPath::Avx512;
    }
    return false;
}

bool fastKernelForce(FastPath path)
{
    if (!fastPathAvailable(path))
        return false;
    g_forced.store(path, std::memory_order_relaxed);
    return true;
}

FastPath fastKernelPath()
{
    const FastPath forced = g_forced.load(std::memory_order_relaxed);
    return forced == FastPath::Automatic ? chosenPath() : forced;
}

const char* fastPathName(FastPath path)
{
    switch (path) {
    case FastPath::Automatic:
        return "automatic";
    case FastPath::Scalar:
        return "scalar";
    case FastPath::Sse2:
        return "sse2";
    case FastPath::Avx2:
        return "avx2";
    case FastPath::Avx512:
        return "avx512";
    }
    return "unknown";
}

int64_t fastSampleRow(const SampleRule& rule, float x, float y, const float* zs, int32_t count,
                      PointList& out, uint64_t* iterations)
{
    const FastRule fast{rule.max_iter, (int32_t)rule.power, rule.orbitthresh2, rule.julia,
                        rule.cval.x,   rule.cval.y,         rule.cval.z};
    const FastBlockFn block = blockFunction(fastKernelPath());
    // Rows of any length go through in pieces of a fixed index buffer; a
    // multiple of every vector width, so only a row's last piece has a
    // partly filled vector.
    constexpr int32_t kPiece = 512;
    int32_t keep[kPiece];
    uint64_t steps = 0;
    int64_t kept = 0;
    for (int32_t first = 0; first < count; first += kPiece) {
        const int32_t n = count - first < kPiece ? count - first : kPiece;
        const int32_t k = block(fast, x, y, zs + first, n, keep, &steps);
        for (int32_t i = 0; i < k; ++i)
            out.push_back(KtVector{x, y, zs[first + keep[i]]});
        kept += k;
    }
    if (iterations != nullptr)
        *iterations += steps;
    return kept;
}
