// Comparisons bit for bit: the plug-in's output must be the same bytes
// whatever the chunk and thread counts, so == on floats (which takes -0 for
// 0 and never matches a NaN) is not enough.
#pragma once

#include "kx.h"

#include <cstring>
#include <vector>

template <class T>
bool sameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Whether two lists hold the same points, bit for bit, in the same order.
inline bool samePoints(const std::vector<KtVector>& a, const std::vector<KtVector>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(KtVector)) == 0);
}
