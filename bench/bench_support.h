// Shared set-up of the benchmarks: the plug-in loaded through the host, and
// whole nodes expanded with the plug-in's own text kept out of the report.
#pragma once

#include "kx/host.hpp"

#include <cstdint>

// The mandelbulb type; aborts, naming the reasons, when the plug-in does
// not load.
const kx::NodeType& benchMandelbulbType();

// A mandelbulb node of these settings, the others at their defaults.
kx::NodePtr mandelbulbNode(int32_t gridsize, int32_t threads);

// Expands a mandelbulb node of these settings with `jobs` chunks at once,
// its standard-output text silenced. The points stay in the result's nodes.
kx::ExpandResult expandMandelbulb(int32_t gridsize, int32_t threads, int jobs);

// All the points of an expansion's "points" nodes.
uint64_t pointCount(const kx::ExpandResult& result);
