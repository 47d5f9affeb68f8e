// Threads that expand a node's indices side by side, kept between
// expansions.
#pragma once

#include <functional>
#include <string>

namespace kx::detail {

// Runs `task` on the calling thread and on up to `helpers` other threads
// at once, and returns once every run has returned. The result is how many
// helpers ran: fewer when the system would start no more threads, with its
// reason in `why`. `task` must not throw.
int runAlongside(int helpers, const std::function<void()>& task, std::string& why) noexcept;

}  // namespace kx::detail
