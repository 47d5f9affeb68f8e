// A contained child (see contained_child.hpp) that stays: started once, it
// runs one job for each request the caller sends it, so that what it set
// up for the first (a module opened, libraries started) serves the rest.
// A request is a set of open file descriptors, passed to the child
// (SCM_RIGHTS): the child sees the caller's memory only as it was when it
// started, so whatever a later job needs travels in those files.
//
// A job that fails ends the child: what failed may have left its state
// broken. The next request starts none; the caller makes a new worker.
#pragma once

#include "platform/contained_child.hpp"

#include <sys/types.h>

#include <functional>
#include <vector>

namespace kxrun {

class ContainedWorker {
public:
    // Runs `work` in the child for each request, with the request's kind
    // (a byte the caller chooses), its descriptors (the child's own copies,
    // which it may close) and where to tell of its progress; the value it
    // returns is the job's status, and a status other than 0 ends the child
    // with it.
    using Work = std::function<int(unsigned char kind, const std::vector<int>& fds,
                                   const ChildProgress& progress)>;

    // Starts the child; `end` says why when it could not be.
    ContainedWorker(Work work, ChildEnd& end);
    ~ContainedWorker();  // the child ends when it hears no more requests
    ContainedWorker(const ContainedWorker&) = delete;
    ContainedWorker& operator=(const ContainedWorker&) = delete;

    // False once the child ended (or never started).
    bool alive() const { return socket_ >= 0; }

    // Sends `kind` and `fds` to the child, passes on its progress to `on_progress`
    // (may be empty) and waits for the job's end: exited with status 0 when
    // it succeeded; otherwise how the child ended.
    ChildEnd run(unsigned char kind, const std::vector<int>& fds,
                 const std::function<void(int, int)>& on_progress);

private:
    ChildEnd reap();

    pid_t pid_ = -1;
    int socket_ = -1;
};

}  // namespace kxrun
