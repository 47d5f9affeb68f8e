// An independent, deliberately plain evaluation of the mandelbulb node: one
// triple loop over the whole grid, written apart from the plug-in, against
// which the plug-in's chunked, threaded output is compared bit for bit.
#pragma once

#include "default_node.h"
#include "kx.h"

#include <cstdint>
#include <vector>

struct ReferenceSettings {
    int32_t gridsize = default_node::kGridsize;
    int32_t max_iter = default_node::kMaxIter;
    float power = default_node::kPower;
    float orbitthresh = default_node::kOrbitthresh;  // as the node holds it, not squared
    bool julia = default_node::kJulia;
    KtVector cval = default_node::kCval;
    // Raise r2 with powf even for a power of exactly 8.
    bool powf_for_eight = false;
};

// The kept points of x-slices [first_slice, end_slice) (end_slice < 0: to
// the grid's end); adds the number of map iterations run to *iterations.
std::vector<KtVector> referencePoints(const ReferenceSettings& s, int32_t first_slice = 0,
                                      int32_t end_slice = -1, uint64_t* iterations = nullptr);
