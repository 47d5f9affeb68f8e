// Starting an operating-system thread costs tens of microseconds here (its
// stack is mapped, and unmapped again when it ends), and the threads of an
// expansion were started one after another by the calling thread: fifteen
// of them took 0.5 to 1.4 ms, a quarter of a small node's whole expansion
// on every core, so more jobs made small nodes slower. So the threads stay
// after an expansion and sleep until the next one; a thread that has had
// no work for a while ends.
#include "crew.hpp"

#include "native_thread.hpp"

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kx::detail {
namespace {

constexpr std::chrono::seconds kIdleLifetime{2};

// The reason stays empty when there is no memory for it either.
void outOfMemory(std::string& why) noexcept
{
    try {
        why = "out of memory";
    } catch (...) {
        why.clear();
    }
}

// The runs of one call of runAlongside still going on.
struct Join {
    std::fenv_t fenv;  // the caller's, and so every run's
    std::mutex mutex;
    std::condition_variable done;
    int left = 0;

    void finished()
    {
        // The caller may free this once it sees left at 0 under the lock,
        // so nothing here is touched after the lock is given up.
        std::lock_guard<std::mutex> lock(mutex);
        if (--left == 0)
            done.notify_all();
    }
};

class Crew {
public:
    // Under no lock: hands `task` to an idle thread, or to a new one.
    bool start(const std::function<void()>& task, Join& join, std::string& why) noexcept
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                Member* member = idle_.back();
                idle_.pop_back();
                member->task = &task;
                member->join = &join;
                member->wake.notify_one();
                return true;
            }
        }
        try {
            return startNativeThread([this, &task, &join] { serve(&task, &join); }, why);
        } catch (...) {
            // The body's own copy could not be made.
            outOfMemory(why);
            return false;
        }
    }

private:
    struct Member {
        std::condition_variable wake;
        const std::function<void()>* task = nullptr;
        Join* join = nullptr;
    };

    // A thread's life: runs the task it was started with, then each one it
    // is handed, each with the floating-point environment of the thread
    // that asked for it, as a thread started by that one would have.
    void serve(const std::function<void()>* task, Join* join) noexcept
    {
        Member self;
        for (;;) {
            std::fesetenv(&join->fenv);
            (*task)();
            join->finished();
            std::unique_lock<std::mutex> lock(mutex_);
            self.task = nullptr;
            // Without memory to be listed as idle, the thread ends.
            try {
                idle_.push_back(&self);
            } catch (...) {
                return;
            }
            if (!self.wake.wait_for(lock, kIdleLifetime,
                                    [&self] { return self.task != nullptr; })) {
                idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
                return;
            }
            task = self.task;
            join = self.join;
        }
    }

    std::mutex mutex_;
    std::vector<Member*> idle_;  // most recently idle last: its stack is warm
};

// Null when there is no memory for it (tried again the next time).
Crew* crew() noexcept
{
    try {
        // Never destroyed: idle threads wait on it until the process ends.
        static Crew* const instance = new Crew;
        return instance;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

int runAlongside(int helpers, const std::function<void()>& task, std::string& why) noexcept
{
    Join join;
    std::fegetenv(&join.fenv);
    Crew* const threads = helpers > 0 ? crew() : nullptr;
    if (helpers > 0 && threads == nullptr)
        outOfMemory(why);
    int started = 0;
    for (; threads != nullptr && started < helpers; ++started) {
        {
            std::lock_guard<std::mutex> lock(join.mutex);
            ++join.left;
        }
        if (!threads->start(task, join, why)) {
            std::lock_guard<std::mutex> lock(join.mutex);
            --join.left;
            break;
        }
    }
    task();
    std::unique_lock<std::mutex> lock(join.mutex);
    join.done.wait(lock, [&join] { return join.left == 0; });
    return started;
}

}  // namespace kx::detail
