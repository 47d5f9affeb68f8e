// 8-bit RGB PNG files through libpng and zlib.
#pragma once

#include "preview.hpp"

#include <cstdio>
#include <string>

namespace kxrun {

// Encodes to an open stream, compressing pieces of the picture on up to
// `threads` threads; the bytes are the same for any thread count. False if
// compression, libpng or a write failed.
bool writePng(std::FILE* out, const Image& image, int threads = 1);
bool writePng(std::FILE* out, const Image& image, WorkerPool& pool);

// Written through a temporary beside `path` (see AtomicFile). On failure
// `error` is one line naming the file.
bool writePngFile(const std::string& path, const Image& image, std::string& error, int threads = 1);
bool writePngFile(const std::string& path, const Image& image, std::string& error,
                  WorkerPool& pool);

// Reads any PNG libpng understands, converted to 8-bit RGB.
bool readPngFile(const std::string& path, Image& image, std::string& error);

}  // namespace kxrun
