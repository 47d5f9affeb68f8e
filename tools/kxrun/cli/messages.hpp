// kxrun's own lines on standard error: "kxrun: " and one line of text.
#pragma once

#include <string>

namespace kxrun {

// Reports `message` as kxrun's failure and returns `status`, so that a
// caller can `return fail(1, "...")`.
int fail(int status, const std::string& message);

// Reports `message` and goes on.
void warn(const std::string& message);

}  // namespace kxrun
