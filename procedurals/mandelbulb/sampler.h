// The slice sampler: runs every grid sample of a range of x-slices through
// the power-N Mandelbulb map (or its Julia form) and keeps the bounded ones.
#pragma once

#include "kx.h"
#include "point_list.h"
#include "settings.h"

#include <cstdint>
#include <string>

// The settings that decide whether a sample is kept, read once per call so
// that the inner loop keeps them in registers.
struct SampleRule {
    int32_t max_iter;
    float power;
    float orbitthresh2;  // already squared
    bool julia;
    KtVector cval;
};

SampleRule ruleFromSettings(const Settings& s);

// Whether the sample starting at (x, y, z) is kept: its orbit stays inside
// radius 2 and ends at least the orbit threshold away from where it started.
bool acceptSample(const SampleRule& rule, float x, float y, float z);

// Tests the samples (x, y, zs[0 .. count-1]) in order and appends the kept
// start points to `out`. Returns how many it appended.
int64_t sampleRow(const SampleRule& rule, float x, float y, const float* zs, int32_t count,
                  PointList& out);

// Samples slices [start, end) of the node with settings `s` on the calling
// thread and appends the accepted start points to `out` in slice, y, z
// order, adding them to the node's G_counter. Writes a worker's progress
// and closing texts to standard output. Returns the number of points
// appended. A chunk's workers share their rows instead (chunk_work.h) but
// write exactly these texts.
int64_t fillList(Settings& s, int start, int end, int chunk, PointList& out);

// A worker's texts: the progress report before a slice, and the line that
// closes its range.
std::string progressText(int percent, int chunk);
std::string closingText(int chunk, int64_t accepted);

// Progress is reported five times per range: before every interval-th
// slice of it (counting from 1). Ranges under five slices never report
// (interval 0).
int64_t progressInterval(int64_t width);

// The progress figure reported before the n-th slice (counting from 1) of
// a range of `width` slices: the whole percentage already finished.
int progressPercent(int64_t n, int64_t width);
