// The failures recorded while one node is expanded. The expanding threads
// and every thread a plug-in starts during the expansion are bound to its
// record, so that a host call refused on any of them counts against that
// expansion and no other, even when several expand at once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kx::detail {

class Failures : public std::enable_shared_from_this<Failures> {
public:
    // Never throws: a line that cannot be stored is counted instead.
    void record(const std::string& line, bool out_of_memory) noexcept;
    void recordOutOfMemory(const char* function) noexcept;

    // What was recorded, lines first, then one line for the ones that could
    // not be stored.
    std::vector<std::string> lines() const;
    bool outOfMemory() const { return out_of_memory_.load(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::atomic<bool> out_of_memory_{false};
    std::atomic<unsigned long> lost_{0};
};

// The record this thread works for, or null.
Failures* currentFailures() noexcept;
// The same, shared: for a thread the current one starts.
std::shared_ptr<Failures> sharedCurrentFailures() noexcept;

// Binds this thread to a record for the object's life (null unbinds).
class BindFailures {
public:
    explicit BindFailures(Failures* failures) noexcept;
    ~BindFailures();
    BindFailures(const BindFailures&) = delete;
    BindFailures& operator=(const BindFailures&) = delete;

private:
    Failures* previous_;
};

}  // namespace kx::detail
