#include "base/worker_pool.hpp"

#include <algorithm>
#include <utility>

namespace kxrun {

WorkerPool::WorkerPool(int threads)
{
    const int extra = std::max(1, threads) - 1;
    workers_.reserve(static_cast<std::size_t>(extra));
    for (int i = 0; i < extra; ++i) {
        try {
            workers_.emplace_back([this] { workerLoop(); });
        } catch (...) {
            // The system would not start another (std::system_error) or
            // its start-up state could not be allocated (std::bad_alloc):
            // the caller and the threads already started do the work.
            break;
        }
    }
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

void WorkerPool::drain()
{
    for (std::size_t t = next_++; t < tasks_; t = next_++) {
        try {
            (*job_)(t);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_)
                failure_ = std::current_exception();
            next_ = tasks_;  // start nothing more of this job
        }
    }
}

void WorkerPool::workerLoop()
{
    std::size_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_)
                return;
            seen = generation_;
        }
        // job_ and tasks_ stay as they are until every worker has reported
        // back below, so they can be read without the lock.
        drain();
        std::lock_guard<std::mutex> lock(mutex_);
        if (--busy_ == 0)
            done_.notify_one();
    }
}

void WorkerPool::run(std::size_t tasks, const std::function<void(std::size_t)>& fn)
{
    if (workers_.empty() || tasks <= 1) {
        for (std::size_t t = 0; t < tasks; ++t)
            fn(t);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &fn;
        tasks_ = tasks;
        next_ = 0;
        busy_ = workers_.size();
        failure_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    drain();
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0; });
        job_ = nullptr;
        failure = std::exchange(failure_, nullptr);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void WorkerPool::forRange(std::size_t n,
                          const std::function<void(std::size_t, std::size_t, std::size_t)>& fn)
{
    const std::size_t parts =
        std::min(static_cast<std::size_t>(threads()), std::max<std::size_t>(1, n));
    run(parts, [&](std::size_t part) { fn(part, n * part / parts, n * (part + 1) / parts); });
}

}  // namespace kxrun
