// Threads for plug-ins. A plug-in starts a few threads for every node it
// expands, and starting an operating-system thread costs about 0.1 ms on
// a virtual machine (its stack is mapped, and unmapped again at the end),
// more than a small worker's whole job. So a handle runs its entry on a
// pooled thread: an idle one when there is one, a new one otherwise, so
// every entry starts at once, as on a thread of its own, and with the
// floating-point environment of the thread that started it, as a new
// thread would have. Idle threads end after a while without work.
#include "threads.hpp"

#include "failures.hpp"
#include "native_thread.hpp"
#include "report.hpp"

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kx::detail {
namespace {

constexpr std::chrono::seconds kIdleLifetime{2};

// A plug-in's entry says with a non-zero result that its work failed; that
// counts against the expansion that started it, as an exception does.
void runEntry(KtThreadEntryFn entry, void* data) noexcept
{
    // An exception leaving a thread's function would end the process.
    try {
        const std::uint32_t result = entry(data);
        if (result != 0)
            report("a plug-in thread's entry returned " + std::to_string(result) +
                   " (its work failed)");
    } catch (const std::bad_alloc&) {
        reportOutOfMemory("a plug-in thread's entry");
    } catch (const std::exception& e) {
        try {
            report(std::string("a plug-in thread's entry ended with an exception: ") + e.what());
        } catch (...) {
            reportOutOfMemory("a plug-in thread's entry");
        }
    } catch (...) {
        try {
            report("a plug-in thread's entry ended with an unknown exception");
        } catch (...) {
            reportOutOfMemory("a plug-in thread's entry");
        }
    }
}

}  // namespace

// A handle: one run of an entry, waited for by any number of threads.
class Thread {
public:
    // On the starting thread: its rounding mode and exception flags are the
    // entry's too, whichever pooled thread runs it, and so is the expansion
    // it works for.
    Thread(KtThreadEntryFn entry, void* data)
        : entry_(entry), data_(data), failures_(sharedCurrentFailures())
    {
        std::fegetenv(&fenv_);
    }

    // On the pooled thread. Frees the handle itself when it was closed from
    // its own entry, since nobody else can then.
    void run()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            runner_ = std::this_thread::get_id();
        }
        std::fesetenv(&fenv_);
        {
            BindFailures bound(failures_.get());
            runEntry(entry_, data_);
        }
        bool orphaned = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
            orphaned = closed_;
            finished_.notify_all();
        }
        if (orphaned)
            delete this;
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!done_ && runner_ == std::this_thread::get_id()) {
            report("a thread cannot wait for itself; returning at once");
            return;
        }
        finished_.wait(lock, [this] { return done_; });
    }

    // Waits if nobody has, then frees the handle; from the handle's own
    // entry it leaves the freeing to run().
    void close()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!done_ && runner_ == std::this_thread::get_id()) {
                closed_ = true;
                return;
            }
        }
        wait();
        delete this;
    }

private:
    KtThreadEntryFn entry_;
    void* data_;
    std::fenv_t fenv_;
    std::shared_ptr<Failures> failures_;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::thread::id runner_;
    bool done_ = false;
    bool closed_ = false;
};

namespace {

class Pool {
public:
    // False when no idle thread is there and the system starts no new one.
    bool start(Thread* job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                Idle* worker = idle_.back();
                idle_.pop_back();
                worker->job = job;
                worker->wake.notify_one();
                return true;
            }
        }
        std::string why;
        if (startNativeThread([this, job] { work(job); }, why))
            return true;
        report("KxThreadCreate: the system could not start a thread: " + why);
        return false;
    }

private:
    struct Idle {
        std::condition_variable wake;
        Thread* job = nullptr;
    };

    void work(Thread* job)
    {
        Idle self;
        for (;;) {
            job->run();
            std::unique_lock<std::mutex> lock(mutex_);
            self.job = nullptr;
            idle_.push_back(&self);
            if (!self.wake.wait_for(lock, kIdleLifetime, [&self] { return self.job != nullptr; })) {
                idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
                return;
            }
            job = self.job;
        }
    }

    std::mutex mutex_;
    std::vector<Idle*> idle_;  // most recently idle last: its stack is warm
};

Pool& pool()
{
    // Never destroyed: idle threads wait on it until the process ends.
    static Pool* const instance = new Pool;
    return *instance;
}

}  // namespace

Thread* startThread(KtThreadEntryFn entry, void* data)
{
    if (entry == nullptr) {
        report("KxThreadCreate: no entry function given; no thread started");
        return nullptr;
    }
    auto thread = std::make_unique<Thread>(entry, data);
    if (!pool().start(thread.get()))
        return nullptr;
    return thread.release();
}

void waitThread(Thread* thread)
{
    if (thread != nullptr)
        thread->wait();
}

void closeThread(Thread* thread)
{
    if (thread != nullptr)
        thread->close();
}

}  // namespace kx::detail
