// Work run in a child process of its own, so that whatever goes wrong in
// it (a library that crashes, aborts or cannot unwind after an allocation
// failed) ends that child and not the run: the caller is told how it ended
// and turns that into one line and exit 1.
//
// The child is a copy of the caller made by fork(): it sees the caller's
// memory as it was, and its own writes reach the caller only through
// files and SharedMemory. It runs on one thread, the one that called
// runContained(): it must not wait for any other thread of the caller,
// nor use anything another thread may have held at that moment.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kxrun {

// Anonymous memory shared with the children forked after it was made.
class SharedMemory {
public:
    // Throws std::bad_alloc when it cannot be mapped.
    explicit SharedMemory(std::size_t bytes);
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    void* data() const { return data_; }

private:
    void* data_ = nullptr;
    std::size_t bytes_ = 0;
};

// The exit status a contained child uses when memory ran out.
inline constexpr int kChildOutOfMemory = 99;

struct ChildEnd {
    bool started = false;  // false: the child could not be made (`error` says why)
    bool exited = false;   // true: it returned `status`; false: killed by `signal`
    int status = 0;
    int signal = 0;
    std::string error;
};

// How far the child got, as steps done of a total: sent to the caller,
// which hears of it while it waits.
class ChildProgress {
public:
    explicit ChildProgress(int fd) : fd_(fd) {}
    void operator()(int done, int total) const noexcept;

private:
    int fd_;
};

// Runs `work` in a child and waits for it, passing on its progress to
// `on_progress` (may be empty). In the child a failed `new` ends it at
// once with kChildOutOfMemory, and the value `work` returns is its exit
// status (an exception out of `work` is status 1). Its standard error
// goes nowhere: the libraries it runs would otherwise print their own
// lines beside the one the caller makes of the child's end. Standard I/O
// streams are flushed first so that the child cannot write their
// buffered bytes a second time.
ChildEnd runContained(const std::function<int(const ChildProgress&)>& work,
                      const std::function<void(int done, int total)>& on_progress);

// One line for a child that did not exit with status 0 or 1.
std::string describeChildEnd(const ChildEnd& end, const std::string& what);

}  // namespace kxrun
