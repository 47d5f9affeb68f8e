// Work run in a child process of its own, so that whatever goes wrong in
// it (a library that crashes, aborts or cannot unwind after an allocation
// failed) ends that child and not the run: the caller is told how it ended
// and turns that into one line and exit 1 (contained_worker.hpp starts
// such a child).
//
// The child is a copy of the caller made by fork(): it sees the caller's
// memory as it was, and its own writes reach the caller only through
// files and shared memory. It runs on one thread: it must not wait for any
// other thread of the caller, nor use anything another thread may have
// held at that moment.
#pragma once

#include <string>

namespace kxrun {

// The exit status a contained child uses when memory ran out.
inline constexpr int kChildOutOfMemory = 99;

struct ChildEnd {
    bool started = false;  // false: the child could not be made (`error` says why)
    bool exited = false;   // true: it returned `status`; false: killed by `signal`
    int status = 0;
    int signal = 0;
    std::string error;
};

// How far the child got, as steps done of a total: sent to the caller
// over a socket,
// which hears of it while it waits.
class ChildProgress {
public:
    explicit ChildProgress(int fd) : fd_(fd) {}
    void operator()(int done, int total) const noexcept;

private:
    int fd_;
};

// One line for a child that did not exit with status 0 or 1.
std::string describeChildEnd(const ChildEnd& end, const std::string& what);

}  // namespace kxrun
