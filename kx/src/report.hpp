// How the host library tells about a refused call or a failure: one line on
// stderr, prefixed "kx: ", written in a single call so that lines from
// several threads do not interleave within a line.
#pragma once

#include <string>

namespace kx::detail {

void report(const std::string& line);

// The text quoted for messages: "\"name\"".
std::string quoted(const std::string& text);

}  // namespace kx::detail
