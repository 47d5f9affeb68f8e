// Chunk expansion: a chunk's share of the grid's x-slices, split among the
// worker threads that sample it.
#pragma once

#include "sampler.h"

#include <cstdint>
#include <vector>

struct SliceRange {
    int start;
    int end;  // exclusive
};

// The slices of chunk i out of `chunks` over a grid of `gridsize` slices.
// False when no range exists: i outside [0, chunks) or a chunk ratio that
// is not finite. The last chunk always ends at the grid's end, so that the
// rounding of the ratio leaves no slice to nobody.
bool chunkRange(int32_t gridsize, int32_t chunks, int i, SliceRange& out);

// The slices of worker t out of `workers` in a chunk. Consecutive workers'
// ranges meet, and the last worker ends at the chunk's end.
SliceRange workerRange(const SliceRange& chunk, int32_t workers, int32_t t);

// How many workers a chunk runs for a "threads" setting: a negative count
// runs none; a count beyond both 64 and the chunk's width is lowered to
// that bound, since the extra workers could only sample nothing.
int32_t workerCount(int32_t threads, const SliceRange& chunk);

class ChunkWork;

struct ThreadTask {
    int32_t start;
    int32_t end;  // exclusive
    int32_t chunk;
    int32_t worker;   // t, the task's place in its chunk
    ChunkWork* work;  // the rows the chunk's workers share
};

// Worker entry for KxThreadCreate; data is a ThreadTask. Returns 0 when the
// chunk was sampled completely, 1 when it failed (the host learns of the
// failure from this result).
uint32_t threadloop(void* data);

// Reports a failure of the calling thread's own work to the host through
// the one channel it has for it: a thread whose entry returns 1.
void reportFailureToHost();
