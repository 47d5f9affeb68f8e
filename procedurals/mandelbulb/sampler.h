// The slice sampler: runs every grid sample of a range of x-slices through
// the power-N Mandelbulb map (or its Julia form) and keeps the bounded ones.
#pragma once

#include "kx.h"
#include "point_list.h"

#include <cstdint>

// The settings that decide whether a sample is kept, read once per call so
// that the inner loop keeps them in registers.
struct SampleRule {
    int32_t max_iter;
    float power;
    float orbitthresh2;  // already squared
    bool julia;
    KtVector cval;
};

SampleRule ruleFromSettings();

// Whether the sample starting at (x, y, z) is kept: its orbit stays inside
// radius 2 and ends at least the orbit threshold away from where it started.
bool acceptSample(const SampleRule& rule, float x, float y, float z);

// Tests the samples (x, y, zs[0 .. count-1]) in order and appends the kept
// start points to `out`. Returns how many it appended.
int64_t sampleRow(const SampleRule& rule, float x, float y, const float* zs, int32_t count,
                  PointList& out);

// Samples slices [start, end) and appends the accepted start points to
// `out` in slice, y, z order. Writes the worker's progress and closing
// text to standard output. Returns the number of points appended.
int64_t fillList(int start, int end, int chunk, PointList& out);

// The progress figure reported before the n-th slice (counting from 1) of
// a range of `width` slices: the whole percentage already finished.
int progressPercent(int64_t n, int64_t width);
