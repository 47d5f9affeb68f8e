#include "failures.hpp"

#include <string>

namespace kx::detail {
namespace {

thread_local Failures* t_current = nullptr;

}  // namespace

void Failures::record(const std::string& line, bool out_of_memory) noexcept
{
    if (out_of_memory)
        out_of_memory_ = true;
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    } catch (...) {
        // Out of memory for the line itself; it still counts.
        out_of_memory_ = true;
        ++lost_;
    }
}

void Failures::recordOutOfMemory(const char* function) noexcept
{
    try {
        record(std::string(function) + ": out of memory", true);
    } catch (...) {
        out_of_memory_ = true;
        ++lost_;
    }
}

std::vector<std::string> Failures::lines() const
{
    std::vector<std::string> out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        out = lines_;
    }
    if (const unsigned long lost = lost_.load())
        out.push_back(std::to_string(lost) + " more failures: out of memory to record them");
    return out;
}

Failures* currentFailures() noexcept
{
    return t_current;
}

std::shared_ptr<Failures> sharedCurrentFailures() noexcept
{
    // Every record is owned by a shared pointer (the expansion's), so this
    // only counts one more owner; it allocates nothing.
    return t_current != nullptr ? t_current->shared_from_this() : nullptr;
}

BindFailures::BindFailures(Failures* failures) noexcept : previous_(t_current)
{
    t_current = failures;
}

BindFailures::~BindFailures()
{
    t_current = previous_;
}

}  // namespace kx::detail
