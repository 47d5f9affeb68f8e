// Set-up shared by the integer-power kernel's tests: settings cases, the
// grid sampled slice by slice through the sampler's functions, and the
// difference of two kept sets (same_bits.h compares them bit for bit).
#pragma once

#include "kx.h"
#include "settings.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct KernelCase {
    const char* name;
    int32_t gridsize;
    int32_t max_iter;
    float power;
    float orbitthresh;  // as the node holds it; squared into the settings
    bool julia;
    KtVector cval;
};

// The node's defaults (default_node.h).
KernelCase defaultCase(const char* name);

// The settings record the kernel tests sample with.
Settings& caseSettings();

// Writes the case into caseSettings(), as ProceduralInit would.
void applyCase(const KernelCase& c);

enum class Kernel {
    CLibrary,  // acceptSample, the C-library rule
    Routed,    // sampleRow, whichever kernel this build gives the power
    Fast,      // the integer-power kernel on the current path
    Double,    // the C-library rule's formulas in double precision
};

struct Sampled {
    std::vector<KtVector> points;  // slice, y, z order
    uint64_t iterations = 0;       // counted by Kernel::Fast only
};

// The kept points of x-slices [first, end) under the current settings,
// the slices shared out among threads.
Sampled sampleSlices(Kernel kernel, int32_t first, int32_t end);

// How many points are in exactly one of two sets in visit order.
size_t symmetricDifference(const std::vector<KtVector>& a, const std::vector<KtVector>& b);
