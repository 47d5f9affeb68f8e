// Threads started for plug-ins: one run of an entry on a pooled thread,
// behind an opaque handle.
#pragma once

#include "kx.h"

namespace kx::detail {

class Thread;

// Null (and a message) when the system cannot start another thread; the
// entry then never runs.
Thread* startThread(KtThreadEntryFn entry, void* data);
// Returns once the entry has returned; at once for null or a second wait.
void waitThread(Thread* thread);
// Waits if nobody has, then frees the handle. Null is ignored.
void closeThread(Thread* thread);

}  // namespace kx::detail
