// The settings record: one node's parameters as its ProceduralInit captured
// them, shared by every stage of that node's expansion. Each node has its
// own record, so nodes expanded at the same time do not see each other's
// values.
#pragma once

#include "kx.h"

#include <atomic>
#include <cstdint>

struct Settings {
    int32_t UI_gridsize = 0;
    int32_t UI_max_iter = 0;
    float UI_power = 0.0f;
    float UI_spheremult = 0.0f;
    float UI_orbitthresh = 0.0f;  // the square of the node's "orbitthresh"
    int32_t UI_chunks = 0;
    int32_t UI_threads = 0;
    bool UI_julia = false;
    KtVector UI_Cval = {0.0f, 0.0f, 0.0f};
    float UI_step_size = 0.0f;

    // Samples accepted by every worker of this node since its last
    // ProceduralInit. 64-bit: a large grid accepts more than 2^31 samples.
    std::atomic<int64_t> G_counter{0};
};

// The coordinate of sample index k along an axis: the grid covers
// [-1.25, 1.25) in steps of 2.5 / gridsize, in single precision.
inline float gridCoordinate(int32_t k, float inv)
{
    return ((float)k * inv - 0.5f) * 2.5f;
}
