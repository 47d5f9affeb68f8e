// How the host library tells about a refused call or a failure: one line
// handed to the message handler (by default written to stderr, prefixed
// "kx: ", in a single call so that lines from several threads do not
// interleave within a line). A line reported on a thread that works for an
// expansion is also recorded as one of that expansion's failures.
#pragma once

#include <string>
#include <string_view>

namespace kx::detail {

// A refusal or failure: delivered, and recorded for the expansion this
// thread works for, if any (as an allocation failure when `out_of_memory`).
void report(const std::string& line, bool out_of_memory = false);
// An allocation failure in `function`. Allocates nothing on the way to the
// handler, so it works when memory has run out.
void reportOutOfMemory(const char* function) noexcept;
// A message that is no failure of an expansion (the outcome of one, a
// plug-in that did not load): delivered only.
void note(std::string_view line) noexcept;

// The text quoted for messages: "\"name\"".
std::string quoted(const std::string& text);

}  // namespace kx::detail
