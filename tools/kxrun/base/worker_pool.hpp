// A fixed set of threads that runs one job after another, each job cut into
// tasks handed out one at a time. Starting a thread costs about 0.1 ms on a
// virtual machine, as much as a thread's share of a whole preview phase, so
// the threads are started once for all the phases of a picture.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kxrun {

class WorkerPool {
public:
    // `threads` counts the calling thread, which works on every job too.
    // When the system starts fewer, the jobs run on those there are.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs fn(task) for every task in [0, tasks) and returns when all have
    // returned. Tasks start in index order; which thread runs which varies.
    // If a task throws, the tasks not yet handed out are skipped, and the
    // first exception is rethrown here once every running task has returned.
    void run(std::size_t tasks, const std::function<void(std::size_t)>& fn);

    // Runs fn(part, begin, end) over [0, n) cut into one contiguous piece
    // per thread, the same pieces whatever the timing.
    void forRange(std::size_t n,
                  const std::function<void(std::size_t, std::size_t, std::size_t)>& fn);

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

private:
    void workerLoop();
    void drain();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> workers_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t tasks_ = 0;
    std::atomic<std::size_t> next_{0};
    std::size_t generation_ = 0;
    std::size_t busy_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;  // the first task's exception of this job
};

}  // namespace kxrun
