// Threads started for plug-ins: one run of an entry on a pooled thread,
// behind an opaque handle.
#pragma once

#include "kx.h"

namespace kx::detail {

class Thread;

// Null (and a message) when the system cannot start another thread; the
// entry then never runs. While as many threads are busy as there are
// cores, the entry waits to start (in order), or runs on the first thread
// that waits for it; on a thread counted as busy, so does an entry that
// its pooled thread has not picked up yet.
Thread* startThread(KtThreadEntryFn entry, void* data);
// Returns once the entry has returned; at once for null or a second wait.
void waitThread(Thread* thread);
// Waits if nobody has, then frees the handle. Null is ignored.
void closeThread(Thread* thread);

// Counts the calling thread as busy for the object's life, among the
// threads that plug-in entries wait to start behind. For the threads that
// expand nodes, one index at a time: it first waits until a place is free
// and no plug-in entry is queued for one, so the entries of the nodes in
// hand go before a new node is begun. A thread that is counted already is
// not counted twice and does not wait.
class CountAsBusy {
public:
    CountAsBusy();
    ~CountAsBusy();
    CountAsBusy(const CountAsBusy&) = delete;
    CountAsBusy& operator=(const CountAsBusy&) = delete;

private:
    bool counted_;
};

}  // namespace kx::detail
