#include "pipeline/chunk_stream.hpp"

#include "cli/messages.hpp"

#include <new>
#include <string>
#include <system_error>

namespace kxrun {

ChunkStream::ChunkStream(Outputs& outputs, RunSummary& summary, int first_index)
    : outputs_(outputs), summary_(summary), keep_(outputs.keepChunks()), next_(first_index)
{
    try {
        feeder_ = std::thread([this] { feedLoop(); });
    } catch (const std::system_error& e) {
        // The bare reason ("Resource temporarily unavailable") would not
        // say what could not be done.
        throw RunFailure(kExitRuntime,
                         std::string("cannot start the thread that writes the outputs: ") +
                             e.what());
    }
}

ChunkStream::~ChunkStream()
{
    if (!feeder_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        expansion_over_ = true;
        failed_ = true;  // an exception is on its way: nothing more is written
    }
    wake_.notify_all();
    feeder_.join();
}

void ChunkStream::arrive(int index, kx::NodePtr node) noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_)
        return;  // the node is freed here: nothing will be written any more
    try {
        waiting_.emplace(index, std::move(node));
    } catch (const std::bad_alloc&) {
        failLocked(kExitRuntime, "out of memory");
        return;
    }
    if (index == next_)
        wake_.notify_all();
}

void ChunkStream::finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        expansion_over_ = true;
    }
    wake_.notify_all();
    feeder_.join();
    if (failed_)
        throw RunFailure(failure_status_, failure_);
}

void ChunkStream::failLocked(int status, const std::string& message)
{
    if (failed_)
        return;
    failed_ = true;
    failure_status_ = status;
    try {
        failure_ = message;
    } catch (...) {
        failure_.clear();  // an empty message still fails the run
    }
    waiting_.clear();
}

void ChunkStream::feedLoop() noexcept
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The next chunk in order; once the expansion is over, chunks that
        // never came (none should) are skipped rather than waited for.
        wake_.wait(lock, [this] {
            return failed_ || (!waiting_.empty() && waiting_.begin()->first == next_) ||
                   expansion_over_;
        });
        if (failed_ || waiting_.empty()) {
            if (failed_ || expansion_over_)
                return;
            continue;
        }
        auto first = waiting_.begin();
        if (first->first != next_ && !expansion_over_)
            continue;
        const int index = first->first;
        kx::NodePtr node = std::move(first->second);
        waiting_.erase(first);
        next_ = index + 1;
        lock.unlock();
        try {
            feed(index, std::move(node));
        } catch (const RunFailure& e) {
            lock.lock();
            failLocked(e.status(), e.what());
            continue;
        } catch (const std::bad_alloc&) {
            lock.lock();
            failLocked(kExitRuntime, "out of memory");
            continue;
        } catch (const std::exception& e) {
            lock.lock();
            failLocked(kExitRuntime, e.what());
            continue;
        }
        lock.lock();
    }
}

void ChunkStream::feed(int index, kx::NodePtr node)
{
    if (!node)
        return;
    ++summary_.output_nodes;
    PointBlock block;
    if (!pointBlockOf(*node, block)) {
        warn("output node " + std::to_string(index) + " is a '" + node->type().name() +
             "' without a points array; skipped");
        return;
    }
    summary_.points += block.count;
    if (block.count == 0)
        return;
    // A writer that goes on reading the points after add() shares the node;
    // it is freed once the last of them lets it go.
    std::shared_ptr<const kx::Node> shared(std::move(node));
    if (keep_)
        kept_.push_back(shared);  // before add(): a failed add leaves no dangling block
    outputs_.add(block, shared);
}

}  // namespace kxrun
