// kxrun's own lines on standard error: "kxrun: " and one line of text.
//
// Messages echo what the user typed, so they may hold line breaks, escape
// sequences that recolour or clear a terminal, or other control characters.
// Those are shown escaped (\n, \x1b, \u009b ...), so every message is one
// plain line. Reporting allocates nothing: it is also how running out of
// memory is reported.
#pragma once

#include "core/text_escape.hpp"

#include <string_view>

namespace kxrun {

// Reports `message` as kxrun's failure and returns `status`, so that a
// caller can `return fail(1, "...")`.
int fail(int status, std::string_view message) noexcept;

// Reports `message` and goes on.
void warn(std::string_view message) noexcept;

}  // namespace kxrun
