// The interface every build of the integer-power kernel implements: the
// scalar reference and each instruction-set build of the vector kernel.
//
// The vector builds are compiled with wider instruction sets than the rest
// of the plug-in, so they must not share a single inline or template
// function with it: the linker keeps one copy of such a function, and if it
// kept the AVX one, baseline code would run AVX instructions. Hence this
// header holds only plain data and C-style declarations, and the kernels
// report accepted samples as indices instead of appending to a PointList.
#pragma once

#include <cstdint>

// The acceptance rule with the power as the integer exponent it is.
struct FastRule {
    int32_t max_iter;
    int32_t power;       // 1 ... 32
    float orbitthresh2;  // already squared
    bool julia;
    float cx, cy, cz;  // the Julia constant; unused for the Mandelbulb
};

// Tests the samples (x, y, zs[0 .. count-1]) and writes the indices of the
// kept ones, in increasing order, to keep[] (room for count entries).
// Returns how many it wrote. Adds the number of map iterations run (escape
// tests that did not stop the orbit) to *iterations.
using FastBlockFn = int32_t (*)(const FastRule& rule, float x, float y, const float* zs,
                                int32_t count, int32_t* keep, uint64_t* iterations);

int32_t fastBlockScalar(const FastRule& rule, float x, float y, const float* zs, int32_t count,
                        int32_t* keep, uint64_t* iterations);

#if defined(BULBSCATTER_FAST_KERNEL_X86)
int32_t fastBlockSse2(const FastRule& rule, float x, float y, const float* zs, int32_t count,
                      int32_t* keep, uint64_t* iterations);
#if defined(BULBSCATTER_FAST_KERNEL_AVX)
int32_t fastBlockAvx2(const FastRule& rule, float x, float y, const float* zs, int32_t count,
                      int32_t* keep, uint64_t* iterations);
int32_t fastBlockAvx512(const FastRule& rule, float x, float y, const float* zs, int32_t count,
                        int32_t* keep, uint64_t* iterations);
#endif
#endif
