// The kernel's limit loop, one build per instruction set: runs `steps`
// steps of the default power's map on every lane of a few vectors and
// returns the lane steps taken; *checksum keeps the work observable.
#pragma once

#include <cstdint>

uint64_t laneLimitSse2(int32_t steps, float* checksum);
uint64_t laneLimitAvx2(int32_t steps, float* checksum);
uint64_t laneLimitAvx512(int32_t steps, float* checksum);
