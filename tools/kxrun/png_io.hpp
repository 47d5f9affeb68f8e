// 8-bit RGB PNG files through libpng.
#pragma once

#include "preview.hpp"

#include <cstdio>
#include <string>

namespace kxrun {

// Encodes to an open stream; false if libpng or a write failed.
bool writePng(std::FILE* out, const Image& image);

// Written through a temporary beside `path` (see AtomicFile). On failure
// `error` is one line naming the file.
bool writePngFile(const std::string& path, const Image& image, std::string& error);

// Reads any PNG libpng understands, converted to 8-bit RGB.
bool readPngFile(const std::string& path, Image& image, std::string& error);

}  // namespace kxrun
