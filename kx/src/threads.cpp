#include "threads.hpp"

#include "report.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace kx::detail {
namespace {

void runEntry(KtThreadEntryFn entry, void* data)
{
    // An exception leaving a thread's function would end the process.
    try {
        entry(data);
    } catch (const std::exception& e) {
        report(std::string("a thread's entry ended with an exception: ") + e.what());
    } catch (...) {
        report("a thread's entry ended with an unknown exception");
    }
}

}  // namespace

class Thread {
public:
    Thread(KtThreadEntryFn entry, void* data) : thread_(runEntry, entry, data) {}

    // The lock makes concurrent waits safe: the second waiter finds the
    // thread joined (or waits for the first one's join to finish).
    void wait()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable())
            return;
        if (thread_.get_id() == std::this_thread::get_id()) {
            report("a thread cannot wait for itself; returning at once");
            return;
        }
        thread_.join();
    }

    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Closed from its own entry: nobody can join it, so let it run
            // out on its own; a joinable std::thread must not be destroyed.
            if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id())
                thread_.detach();
        }
        wait();
    }

private:
    std::mutex mutex_;
    std::thread thread_;
};

Thread* startThread(KtThreadEntryFn entry, void* data)
{
    if (entry == nullptr) {
        report("KxThreadCreate: no entry function given; no thread started");
        return nullptr;
    }
    try {
        return new Thread(entry, data);
    } catch (const std::system_error& e) {
        report(std::string("KxThreadCreate: the system could not start a thread: ") + e.what());
        return nullptr;
    }
}

void waitThread(Thread* thread)
{
    if (thread != nullptr)
        thread->wait();
}

void closeThread(Thread* thread)
{
    if (thread == nullptr)
        return;
    std::unique_ptr<Thread> owned(thread);
    owned->release();
}

}  // namespace kx::detail
