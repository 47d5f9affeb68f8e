// The values a mandelbulb node holds when nothing is set, written down once
// for the tests and benchmarks. They are the tests' own copy, not read from
// the plug-in, so that the declaration tests can check the plug-in against
// them.
#pragma once

#include "kx.h"

#include <cstdint>

namespace default_node {

inline constexpr int32_t kGridsize = 200;
inline constexpr int32_t kMaxIter = 10;
inline constexpr float kPower = 8.0f;
inline constexpr float kSpheremult = 1.0f;
// As the node holds it; the settings record holds its square.
inline constexpr float kOrbitthresh = 0.05f;
inline constexpr int32_t kChunks = 30;
inline constexpr int32_t kThreads = 8;
inline constexpr bool kJulia = false;
inline constexpr KtVector kCval{-0.161224f, 1.04f, 0.183673f};
inline constexpr float kStepSize = 0.0f;

}  // namespace default_node
