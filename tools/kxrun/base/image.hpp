// An 8-bit RGB picture in memory, as the preview draws it and the PNG
// files hold it.
#pragma once

#include <cstdint>
#include <vector>

namespace kxrun {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3, rows top to bottom
};

}  // namespace kxrun
