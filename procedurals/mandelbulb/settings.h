// The settings record: the node's parameters as ProceduralInit captured
// them, shared by every stage of an expansion.
#pragma once

#include "kx.h"

#include <atomic>
#include <cstdint>

extern int32_t UI_gridsize;
extern int32_t UI_max_iter;
extern float UI_power;
extern float UI_spheremult;
extern float UI_orbitthresh;  // the square of the node's "orbitthresh"
extern int32_t UI_chunks;
extern int32_t UI_threads;
extern bool UI_julia;
extern KtVector UI_Cval;
extern float UI_step_size;

// Samples accepted by every worker since the last ProceduralInit. 64-bit:
// a large grid accepts more than 2^31 samples.
extern std::atomic<int64_t> G_counter;

// The coordinate of sample index k along an axis: the grid covers
// [-1.25, 1.25) in steps of 2.5 / gridsize, in single precision.
inline float gridCoordinate(int32_t k, float inv)
{
    return ((float)k * inv - 0.5f) * 2.5f;
}
