// Threads for plug-ins. A plug-in starts a few threads for every node it
// expands, and starting an operating-system thread costs about 0.1 ms on
// a virtual machine (its stack is mapped, and unmapped again at the end),
// more than a small worker's whole job. So a handle runs its entry on a
// pooled thread: an idle one when there is one, a new one otherwise, so
// every entry starts at once, as on a thread of its own, and with the
// floating-point environment of the thread that started it, as a new
// thread would have. Idle threads end after a while without work.
//
// A host that expands many chunks at once would otherwise run every
// chunk's workers side by side, several times more busy threads than
// cores. So entries start at once only while fewer threads are busy than
// the machine has cores (plug-in entries running, and expanding threads
// that count themselves); the others wait in a queue, in order, and start
// as soon as a busy thread finishes or blocks. Waiting for an entry that
// has not started runs it on the waiting thread, so an entry that waits
// for another through KxThreadWait never waits on the queue. A thread
// that holds a place runs in it, too, an entry handed to an idle thread
// that has not picked it up yet, since waking a sleeping thread can take
// longer than a small entry's whole run. An entry that
// waits for another by other means (a flag, a barrier) could otherwise
// wait for ever with every place taken by such waiters: so when the queue
// has not moved for a while and the busy threads have hardly used the
// processor (or for a long while, whatever they did), its first entry
// starts over the bound.
#include "threads.hpp"

#include "failures.hpp"
#include "native_thread.hpp"
#include "process_cpu.hpp"
#include "progress.hpp"
#include "report.hpp"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kx::detail {
namespace {

constexpr std::chrono::seconds kIdleLifetime{2};
// How long a thread polls before it sleeps: an idle pooled thread for its
// next entry, a waiting thread for the entry it waits for. A host that
// expands chunks one after another starts the next chunk's workers within
// this; a sleeping thread takes far longer to wake on a virtual machine.
constexpr std::chrono::microseconds kIdleSpin{200};
constexpr std::chrono::microseconds kWaitSpin{50};
// How long the queue may stand still before the watchdog looks at why.
constexpr std::chrono::milliseconds kStallLimit{50};
// A queue that stands still while the busy threads use at least this share
// of their cores is behind entries that work, not ones that wait for each
// other: long entries of a large node keep every place for longer than
// kStallLimit, and starting more over the bound would only put more busy
// threads than cores. An entry still starts over the bound after
// kLongStall, for entries that wait for each other by polling.
constexpr double kWorkingShare = 0.25;
constexpr std::chrono::milliseconds kLongStall{1000};

// Whether this thread holds one of the busy places.
thread_local bool t_counted = false;

// Polls `ready` for up to `budget`; true when it became true.
template <class Ready>
bool spinFor(std::chrono::microseconds budget, Ready&& ready)
{
    const auto until = std::chrono::steady_clock::now() + budget;
    do {
        for (int k = 0; k < 64; ++k) {
            if (ready())
                return true;
            std::this_thread::yield();
        }
    } while (std::chrono::steady_clock::now() < until);
    return ready();
}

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

// A handle: one run of an entry, waited for by any number of threads. Two
// holds keep it alive: the plug-in's, given up by close(), and the pool's,
// given up once the thread it was handed to is done with it; the last one
// frees it.
class Thread {
public:
    // On the starting thread: its rounding mode and exception flags are the
    // entry's too, whichever thread runs it, and so is the expansion it
    // works for.
    Thread(KtThreadEntryFn entry, void* data)
        : entry_(entry),
          data_(data),
          failures_(sharedCurrentFailures()),
          progress_(sharedCurrentProgress()),
          progress_index_(currentProgress().index)
    {
        std::fegetenv(&fenv_);
        if (progress_ != nullptr)
            progress_->threadStarted(progress_index_);
    }

    // Takes the entry for the calling thread to run; false when another
    // thread took it first (the pooled thread it was handed to, or a
    // thread that waits for it).
    bool claim()
    {
        bool expected = false;
        return !taken_.load(std::memory_order_relaxed) &&
               taken_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
    }

    // Runs the entry, once claimed, and tells the waiters it has returned.
    void run()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            runner_ = std::this_thread::get_id();
        }
        std::fesetenv(&fenv_);
        {
            BindFailures bound(failures_.get());
            BindProgress place(progress_.get(), progress_index_);
            runEntry(entry_, data_);
        }
        // Counted before anyone waiting hears of it, so that the share is
        // in before the index that started the thread is done.
        if (progress_ != nullptr)
            progress_->threadReturned(progress_index_);
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        finished_flag_.store(true, std::memory_order_release);
        finished_.notify_all();
    }

    // Gives up one hold; the handle may be gone afterwards.
    void release()
    {
        if (holds_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    // Runs the entry here if it has not started (the handle may be gone
    // afterwards if the entry closed it), else waits until it has returned.
    void wait();

    // Waits if nobody has, then gives up the plug-in's hold; from the
    // handle's own entry it gives it up at once, since the entry's run
    // still holds the handle.
    void close()
    {
        bool own = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            own = !done_ && runner_ == std::this_thread::get_id();
        }
        if (!own)
            wait();
        release();
    }

private:
    // Runs a claimed entry on a waiting thread, which keeps its own
    // floating-point environment.
    void runHere()
    {
        std::fenv_t own;
        std::fegetenv(&own);
        run();
        std::fesetenv(&own);
    }

    KtThreadEntryFn entry_;
    void* data_;
    std::fenv_t fenv_;
    std::shared_ptr<Failures> failures_;
    std::shared_ptr<ExpansionProgress> progress_;
    int progress_index_;
    std::atomic<bool> taken_{false};
    std::atomic<int> holds_{2};
    std::mutex mutex_;
    std::condition_variable finished_;
    std::thread::id runner_;
    bool done_ = false;
    std::atomic<bool> finished_flag_{false};  // done_, readable without the lock
};

namespace {

class Pool {
public:
    Pool() : limit_(std::max(1u, std::thread::hardware_concurrency())) {}

    // False when the entry can never start: no idle thread, and the system
    // starts no new one.
    bool start(Thread* job)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (busy_ >= limit_) {
            queue_.push_back(job);
            watchQueue();
            return true;
        }
        ++busy_;
        if (hand(job))
            return true;
        --busy_;
        return false;
    }

    // Takes a queued entry off the queue; false when it is not queued
    // (running or done).
    bool unqueue(Thread* job)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto at = std::find(queue_.begin(), queue_.end(), job);
        if (at == queue_.end())
            return false;
        queue_.erase(at);
        ++moves_;
        admitNext();
        return true;
    }

    // A counted thread that blocks gives its place to a queued entry, and
    // takes a place again once it goes on (perhaps one over the bound for
    // a while, rather than wait for a place).
    void blocking()
    {
        if (!t_counted)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        --busy_;
        dispatch();
        admitNext();
    }
    void unblocked()
    {
        if (!t_counted)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        ++busy_;
    }

    // A place for an expanding thread, once one is free and no entry is
    // queued for it.
    void admit()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++admitting_;
        admitted_.wait(lock, [this] { return busy_ < limit_ && queue_.empty(); });
        --admitting_;
        ++busy_;
    }
    void uncount()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --busy_;
        dispatch();
        admitNext();
    }

private:
    struct Idle {
        std::condition_variable wake;
        std::atomic<Thread*> job{nullptr};
        bool sleeping = false;
        bool spin = false;  // holds one of the spinning places
    };

    // Under the lock: whether a thread may poll rather than sleep. A
    // polling thread keeps a core as busy as an entry does, so it may only
    // while fewer threads are busy or polling than there are cores;
    // otherwise the pollers of many small chunks at once would take cores
    // from the entries that have work.
    bool takeSpinPlace()
    {
        if (busy_ + spinning_.load(std::memory_order_relaxed) >= limit_)
            return false;
        spinning_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    // An idle thread's poll for its next entry, when it holds a spinning
    // place; true when an entry came.
    bool spinWhileIdle(Idle& self)
    {
        if (!self.spin)
            return self.job.load(std::memory_order_acquire) != nullptr;
        const bool came =
            spinFor(kIdleSpin, [&self] { return self.job.load(std::memory_order_acquire); });
        spinning_.fetch_sub(1, std::memory_order_relaxed);
        self.spin = false;
        return came;
    }

    // Under the lock, with a place taken for `job`: an idle thread runs
    // it, or a new one. Called where nothing may throw (a destructor, a
    // pooled thread's loop).
    bool hand(Thread* job) noexcept
    {
        if (!idle_.empty()) {
            Idle* worker = idle_.back();
            idle_.pop_back();
            worker->job.store(job, std::memory_order_release);
            if (worker->sleeping)
                worker->wake.notify_one();
            return true;
        }
        std::string why;
        if (startNativeThread([this, job] { work(job); }, why))
            return true;
        try {
            report("KxThreadCreate: the system could not start a thread: " + why);
        } catch (...) {
            reportOutOfMemory("KxThreadCreate");
        }
        return false;
    }

    // Under the lock, after a place was given up: a thread waiting to
    // expand takes it when no entry did.
    void admitNext()
    {
        if (admitting_ > 0 && busy_ < limit_ && queue_.empty())
            admitted_.notify_one();
    }

    // Under the lock: queued entries start while there are places. One
    // that cannot start now stays first in the queue, for a waiter to run.
    void dispatch()
    {
        while (!queue_.empty() && busy_ < limit_) {
            if (!startFirst())
                return;
        }
    }

    // Under the lock, with a queue that is not empty: its first entry
    // starts in a place of its own. False when no thread could run it; it
    // then stays first in the queue.
    bool startFirst()
    {
        Thread* job = queue_.front();
        queue_.pop_front();
        ++busy_;
        if (!hand(job)) {
            --busy_;
            queue_.push_front(job);
            return false;
        }
        ++moves_;
        return true;
    }

    void work(Thread* job)
    {
        t_counted = true;
        Idle self;
        for (;;) {
            // A thread that waited for the entry may have run it already,
            // while this one was being woken.
            if (job->claim())
                job->run();
            job->release();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The place goes on to the next queued entry.
                if (!queue_.empty() && busy_ <= limit_) {
                    job = queue_.front();
                    queue_.pop_front();
                    ++moves_;
                    continue;
                }
                --busy_;
                admitNext();
                self.job.store(nullptr, std::memory_order_relaxed);
                // Without memory to be listed as idle, the thread ends.
                try {
                    idle_.push_back(&self);
                } catch (...) {
                    return;
                }
                self.spin = takeSpinPlace();
            }
            if (!spinWhileIdle(self)) {
                std::unique_lock<std::mutex> lock(mutex_);
                self.sleeping = true;
                const bool woken = self.wake.wait_for(lock, kIdleLifetime, [&self] {
                    return self.job.load(std::memory_order_relaxed) != nullptr;
                });
                self.sleeping = false;
                if (!woken) {
                    idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
                    return;
                }
            }
            job = self.job.load(std::memory_order_acquire);
        }
    }

    // Under the lock, with an entry just queued: the watchdog runs, and
    // looks at the queue while it is not empty.
    void watchQueue()
    {
        if (!watching_) {
            std::string why;
            // Without a watchdog the bound still holds; only its escape
            // for entries that wait on each other by other means is lost.
            watching_ = startNativeThread([this] { watch(); }, why);
            if (!watching_)
                return;
        }
        queued_.notify_one();
    }

    // The watchdog's life: sleeps while the queue is empty; otherwise,
    // when no entry has left the queue for kStallLimit and the busy
    // threads have hardly used a core (they wait, for one another perhaps),
    // or for kLongStall whatever they did, starts the first one over the
    // bound.
    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        std::chrono::steady_clock::duration stalled{};
        for (;;) {
            queued_.wait(lock, [this] { return !queue_.empty(); });
            const std::uint64_t seen = moves_;
            const auto since = std::chrono::steady_clock::now();
            const double used_before = processCpuSeconds();
            queued_.wait_for(lock, kStallLimit, [this, seen] { return moves_ != seen; });
            if (queue_.empty() || moves_ != seen) {
                stalled = {};
                continue;
            }
            const auto window = std::chrono::steady_clock::now() - since;
            stalled += window;
            const double used = processCpuSeconds() - used_before;
            const double seconds = std::chrono::duration<double>(window).count();
            if (used < kWorkingShare * seconds * busy_ || stalled >= kLongStall) {
                stalled = {};
                startFirst();
            }
        }
    }

    const unsigned limit_;
    std::mutex mutex_;
    std::condition_variable queued_;    // the watchdog's: the queue moved or grew
    std::condition_variable admitted_;  // a place is free for an expanding thread
    unsigned admitting_ = 0;            // expanding threads waiting for a place
    bool watching_ = false;
    std::uint64_t moves_ = 0;            // entries that left the queue, ever
    unsigned busy_ = 0;                  // places taken
    std::atomic<unsigned> spinning_{0};  // idle threads polling for an entry
    std::deque<Thread*> queue_;          // entries not started, first come first
    std::vector<Idle*> idle_;            // most recently idle last: its stack is warm
};

Pool& pool()
{
    // Never destroyed: idle threads wait on it until the process ends.
    static Pool* const instance = new Pool;
    return *instance;
}

}  // namespace

void Thread::wait()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!done_ && runner_ == std::this_thread::get_id()) {
            report("a thread cannot wait for itself; returning at once");
            return;
        }
    }
    if (pool().unqueue(this)) {
        // No pooled thread has it: the pool's hold is this thread's too.
        claim();
        runHere();
        release();
        return;
    }
    // Handed to a pooled thread that has not begun it yet (perhaps still
    // being woken, which can take longer than the entry itself): it runs
    // here rather than keep this thread waiting for the wake-up. Only on a
    // thread that holds a place of its own: the pooled thread's place goes
    // on to the queue, so any other thread would run one entry over the
    // bound.
    if (t_counted && claim()) {
        runHere();
        return;
    }
    if (spinFor(kWaitSpin, [this] { return finished_flag_.load(std::memory_order_acquire); })) {
        // run() may still hold the lock it set the flag under; once it is
        // released the handle may be freed.
        std::lock_guard<std::mutex> lock(mutex_);
        return;
    }
    pool().blocking();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return done_; });
    }
    pool().unblocked();
}

CountAsBusy::CountAsBusy() : counted_(!t_counted)
{
    if (!counted_)
        return;
    pool().admit();
    t_counted = true;
}

CountAsBusy::~CountAsBusy()
{
    if (!counted_)
        return;
    t_counted = false;
    pool().uncount();
}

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
