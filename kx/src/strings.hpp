// Interned names. A KtString points to one of these records; the records are
// never freed, so a handle stays valid for the life of the process, even
// while static objects are being destroyed.
#pragma once

#include "kx.h"

#include <string>
#include <string_view>

struct KtStringData {
    std::string text;
};

namespace kx::detail {

// The one handle for this text; the same text always gives the same handle.
KtString intern(std::string_view text);

}  // namespace kx::detail
