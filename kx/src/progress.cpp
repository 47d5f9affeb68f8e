/*
 * Turns thread counts and a plug-in's own reports into rises of an index's share done, and passes
 * them to the sink. BindProgress ties a thread to an expansion and an index through a thread-local
 * place. threadReturned and reported both end in advanceLocked under the mutex, where a share can
 * only grow.
 */
#include "progress.hpp"

#include "failures.hpp"

#include <algorithm>
#include <utility>

namespace kx::detail {
namespace {

thread_local ProgressPlace t_place;

}  // namespace

ExpansionProgress::ExpansionProgress(int total, std::function<void(double share, int total)> sink,
                                     std::shared_ptr<Failures> failures)
    : total_(std::max(0, total)),
      indices_(new Index[std::size_t(std::max(0, total))]),
      sink_(std::move(sink)),
      failures_(std::move(failures))
{
}

// An index out of range, such as the -1 of an unbound thread, gives null, and the callers then do
// nothing.
ExpansionProgress::Index* ExpansionProgress::at(int index) noexcept
{
    return index >= 0 && index < total_ ? &indices_[std::size_t(index)] : nullptr;
}

void ExpansionProgress::threadStarted(int index) noexcept
{
    if (Index* i = at(index))
        i->started.fetch_add(1, std::memory_order_relaxed);
}

void ExpansionProgress::threadReturned(int index) noexcept
{
    Index* i = at(index);
    if (i == nullptr)
        return;
    // With 4 started, the first return gives 1/4. If 4 more start before the second, 2/8 is no
    // rise and nothing is passed on.
    const std::uint32_t returned = i->returned.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::uint32_t started = i->started.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!i->reported && started > 0)
        advanceLocked(*i, std::min(1.0, double(returned) / double(started)));
}

void ExpansionProgress::reported(int index, std::uint64_t done, std::uint64_t total) noexcept
{
    Index* i = at(index);
    if (i == nullptr || total == 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    i->reported = true;
    advanceLocked(*i, std::min(1.0, double(done) / double(total)));
}

void ExpansionProgress::close() noexcept
{
    // Taking the lock waits for a sink call in progress, so none is running once close() returns.
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

void ExpansionProgress::advanceLocked(Index& at, double fraction) noexcept
{
    if (closed_ || fraction <= at.shown)
        return;
    // The sink gets the difference: shares of 0.25 and then 0.75 pass on 0.25 and 0.5. It runs
    // with the mutex held, so it must not call back into methods that lock it.
    const double rise = fraction - at.shown;
    at.shown = fraction;
    try {
        sink_(rise, total_);
    } catch (...) {
        if (failures_ != nullptr)
            failures_->record("the progress callback failed", false);
    }
}

ProgressPlace currentProgress() noexcept
{
    return t_place;
}

std::shared_ptr<ExpansionProgress> sharedCurrentProgress() noexcept
{
    // Owned by a shared pointer (the expansion's): this allocates nothing.
    return t_place.progress != nullptr ? t_place.progress->shared_from_this() : nullptr;
}

// The old place is kept so that bindings can nest; they must end in reverse order, on the thread
// that made them.
BindProgress::BindProgress(ExpansionProgress* progress, int index) noexcept : previous_(t_place)
{
    t_place = ProgressPlace{progress, index};
}

BindProgress::~BindProgress()
{
    t_place = previous_;
}

}  // namespace kx::detail
