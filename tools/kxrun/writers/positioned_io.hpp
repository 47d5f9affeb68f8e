// Reads and writes at a given byte of an open file, past the stream's
// buffer and position: where the system allows it, several threads may
// use one file at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kxrun {

// The whole of `bytes` at byte `at`, or false with errno set. Without
// positioned calls (Windows) these move the stream's position, so only one
// thread may use the file at a time there.
bool readAt(std::FILE* file, unsigned char* data, std::size_t bytes, std::uint64_t at);
bool writeAt(std::FILE* file, const unsigned char* data, std::size_t bytes, std::uint64_t at);

}  // namespace kxrun
