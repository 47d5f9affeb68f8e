// The trigonometry-free sampling kernel for integer powers, built in with
// BULBSCATTER_FAST_KERNEL. sampleRow hands it every row whose power is an
// integer from 1 to 32; it keeps the sampler's visit order, acceptance
// tests and append order and replaces only the orbit arithmetic.
#pragma once

#include "sampler.h"

#include <cstdint>

// Whether the kernel takes rows of this power: an integer from 1 to 32.
bool fastKernelApplies(float power);

// sampleRow for a rule whose power fastKernelApplies to: appends the kept
// start points of (x, y, zs[0 .. count-1]) to `out` in z order and returns
// how many. Adds the map iterations run to *iterations when given.
int64_t fastSampleRow(const SampleRule& rule, float x, float y, const float* zs, int32_t count,
                      PointList& out, uint64_t* iterations = nullptr);

// The builds of the kernel. Automatic is the widest one the processor runs.
// The values are fixed: tables of the builds are indexed by them.
enum class FastPath { Automatic = 0, Scalar = 1, Sse2 = 2, Avx2 = 3, Avx512 = 4 };
constexpr int kFastPathCount = 5;  // FastPath's values are 0 .. kFastPathCount - 1

// Whether `path` is compiled in and the processor can run it.
bool fastPathAvailable(FastPath path);

// Makes every later row use `path` (Automatic: back to the run-time
// choice). For tests and benchmarks; returns false and changes nothing
// when the path is not available.
bool fastKernelForce(FastPath path);

// The build rows go to now: the forced one, or the run-time choice.
FastPath fastKernelPath();

// "scalar", "sse2", "avx2", "avx512"; "automatic" for Automatic.
const char* fastPathName(FastPath path);
