// Base64 (the standard alphabet, with padding) written straight to a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace kxrun {

void writeBase64(std::ostream& out, const std::uint8_t* bytes, std::size_t count);

}  // namespace kxrun
