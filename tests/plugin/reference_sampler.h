// An independent, deliberately plain evaluation of the mandelbulb node: one
// triple loop over the whole grid, written apart from the plug-in, against
// which the plug-in's chunked, threaded output is compared bit for bit.
#pragma once

#include "kx.h"

#include <cstdint>
#include <vector>

struct ReferenceSettings {
    int32_t gridsize = 200;
    int32_t max_iter = 10;
    float power = 8.0f;
    float orbitthresh = 0.05f;  // as the node holds it, not squared
    bool julia = false;
    KtVector cval{-0.161224f, 1.04f, 0.183673f};
    // Raise r2 with powf even for a power of exactly 8.
    bool powf_for_eight = false;
};

// The kept points of x-slices [first_slice, end_slice) (end_slice < 0: to
// the grid's end); adds the number of map iterations run to *iterations.
std::vector<KtVector> referencePoints(const ReferenceSettings& s, int32_t first_slice = 0,
                                      int32_t end_slice = -1, uint64_t* iterations = nullptr);
