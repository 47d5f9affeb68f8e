// Floats in the little-endian order of kxrun's binary records, on any
// machine: byte by byte, which compilers turn into a plain load or store
// on little-endian targets.
#pragma once

#include <cstdint>
#include <cstring>

namespace kxrun {

inline float getFloat(const unsigned char* p)
{
    const std::uint32_t u = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                            std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    float f = 0.0f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

inline void putFloat(unsigned char* p, float f)
{
    std::uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    p[2] = static_cast<unsigned char>(u >> 16);
    p[3] = static_cast<unsigned char>(u >> 24);
}

}  // namespace kxrun
