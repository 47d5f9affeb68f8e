// A detached operating-system thread with a bounded stack.
//
// The default stack of a thread is 8 MiB on Linux (the stack limit), and
// an expansion of many chunks at once keeps about a hundred plug-in threads
// alive: most of a process's address space went to stacks it never used,
// so a run under an address-space limit close to its working set failed.
// 1 MiB is what every thread gets on Windows, so a plug-in written for the
// renderer already lives within it; the sampler's own frames are a few
// KiB (its point lists are on the heap), which leaves a wide margin even
// with the larger frames of a sanitizer build.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kx::detail {

constexpr std::size_t kThreadStackSize = std::size_t(1) << 20;

// Runs `body` on a new detached thread. False, with the system's reason in
// `why`, when no thread could be started (`body` then never runs), also
// when there is no memory to start one.
bool startNativeThread(std::function<void()> body, std::string& why) noexcept;

}  // namespace kx::detail
