// How far the indices of one expansion have come, between the chunks a
// host sees finish. A plug-in may say so itself (KxReportProgress); else
// the threads it starts for an index, and how many of them have returned,
// tell the share done. The expanding threads and every plug-in thread they
// start are bound to the index they work for, as they are to the
// expansion's failures.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kx::detail {

class Failures;

class ExpansionProgress : public std::enable_shared_from_this<ExpansionProgress> {
public:
    // `sink` gets each rise of one index's share done; it is called under
    // callbackMutex(), and a failure of it is recorded in `failures`.
    ExpansionProgress(int total, std::function<void(double share, int total)> sink,
                      std::shared_ptr<Failures> failures);

    void threadStarted(int index) noexcept;
    void threadReturned(int index) noexcept;
    // From the plug-in; once it has reported for an index, its threads no
    // longer count there.
    void reported(int index, std::uint64_t done, std::uint64_t total) noexcept;
    // Nothing is passed on after this, whatever threads outlive the
    // expansion.
    void close() noexcept;
    // Held by the expansion too, so that its callbacks never run at once.
    std::mutex& callbackMutex() { return mutex_; }

private:
    struct Index {
        std::atomic<std::uint32_t> started{0};
        std::atomic<std::uint32_t> returned{0};
        bool reported = false;  // guarded by mutex_
        double shown = 0.0;     // guarded by mutex_
    };
    // Passes on the rise to `fraction`, if any; the lock is held.
    void advanceLocked(Index& at, double fraction) noexcept;
    Index* at(int index) noexcept;

    const int total_;
    std::unique_ptr<Index[]> indices_;
    std::function<void(double, int)> sink_;
    std::shared_ptr<Failures> failures_;
    std::mutex mutex_;
    bool closed_ = false;
};

// What this thread works for: an expansion's progress and an index there,
// or null and -1.
struct ProgressPlace {
    ExpansionProgress* progress = nullptr;
    int index = -1;
};
ProgressPlace currentProgress() noexcept;
// The same, shared: for a thread the current one starts.
std::shared_ptr<ExpansionProgress> sharedCurrentProgress() noexcept;

// Binds this thread to an index of an expansion for the object's life.
class BindProgress {
public:
    BindProgress(ExpansionProgress* progress, int index) noexcept;
    ~BindProgress();
    BindProgress(const BindProgress&) = delete;
    BindProgress& operator=(const BindProgress&) = delete;

private:
    ProgressPlace previous_;
};

}  // namespace kx::detail
