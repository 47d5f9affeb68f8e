// Procedural expansion: the node's ProceduralGetNode for every index, on the
// calling thread or on a bounded pool of threads. Each index writes only its
// own slot, so the result is in index order whatever the schedule.
#include "kx/host.hpp"

#include "nodes.hpp"
#include "report.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace kx {
namespace {

class Expansion {
public:
    Expansion(const Node& procedural, const KtProceduralMethods& methods, void* user_data,
              int total, const ExpandOptions& options)
        : procedural_(procedural),
          methods_(methods),
          user_data_(user_data),
          total_(total),
          options_(options),
          slots_(std::size_t(total), nullptr)
    {
    }

    void run(int jobs)
    {
        if (jobs <= 0)
            jobs = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        const int workers = std::min(jobs, total_);
        if (workers <= 1) {
            work();
            return;
        }
        std::vector<std::thread> pool;
        pool.reserve(std::size_t(workers));
        bool short_of_threads = false;
        for (int w = 0; w < workers; ++w) {
            try {
                pool.emplace_back([this] { work(); });
            } catch (const std::system_error& e) {
                detail::report(std::string("expanding with ") + std::to_string(pool.size()) +
                               " of " + std::to_string(workers) +
                               " threads: the system would not start more: " + e.what());
                short_of_threads = true;
                break;
            }
        }
        // With fewer threads than asked for (perhaps none), the calling
        // thread pulls indices too, so every index is still expanded.
        if (short_of_threads)
            work();
        for (std::thread& t : pool)
            t.join();
    }

    std::vector<KtNode*>& slots() { return slots_; }
    const std::string& failure() const { return failure_; }

private:
    void work()
    {
        for (;;) {
            const int i = next_.fetch_add(1);
            if (i >= total_)
                return;
            KtNode* node = nullptr;
            try {
                node = methods_.ProceduralGetNode(procedural_.handle(), user_data_, i);
            } catch (...) {
                fail("ProceduralGetNode(" + std::to_string(i) + ") ended with an exception");
            }
            if (!options_.on_node)
                slots_[std::size_t(i)] = node;
            progress(i, node);
        }
    }

    void progress(int index, KtNode* handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        if (options_.on_node)
            handOver(index, handle);
        if (!options_.on_progress)
            return;
        try {
            options_.on_progress(done_, total_);
        } catch (const std::exception& e) {
            failLocked(std::string("the progress callback failed: ") + e.what());
        } catch (...) {
            failLocked("the progress callback failed");
        }
    }

    // Gives the node of `index` to the host's callback; the lock is held.
    void handOver(int index, KtNode* handle)
    {
        NodePtr node;
        if (handle != nullptr) {
            Node* taken = Node::fromHandle(handle);
            if (detail::takeBack(taken)) {
                node.reset(taken);
            } else {
                detail::report("ProceduralGetNode(" + std::to_string(index) +
                               ") returned a node that KxNode did not make or that was "
                               "returned before; it is left out");
            }
        }
        try {
            options_.on_node(index, std::move(node));
        } catch (const std::exception& e) {
            failLocked(std::string("the node callback failed: ") + e.what());
        } catch (...) {
            failLocked("the node callback failed");
        }
    }

    void fail(const std::string& why)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failLocked(why);
    }

    void failLocked(const std::string& why)
    {
        if (failure_.empty())
            failure_ = why;
    }

    const Node& procedural_;
    const KtProceduralMethods& methods_;
    void* const user_data_;
    const int total_;
    const ExpandOptions& options_;
    std::vector<KtNode*> slots_;
    std::atomic<int> next_{0};
    std::mutex mutex_;  // guards done_, failure_ and the progress callback
    int done_ = 0;
    std::string failure_;
};

}  // namespace

ExpandResult expand(Node& procedural, const ExpandOptions& options)
{
    ExpandResult result;
    const std::string type = detail::quoted(procedural.type().name());
    const KtProceduralMethods* methods = procedural.type().proceduralMethods();
    if (methods == nullptr) {
        result.error = "node type " + type + " is not a procedural";
        detail::report("cannot expand: " + result.error);
        return result;
    }

    void* user_data = nullptr;
    // Nothing was set up when ProceduralInit fails, so there is nothing for
    // ProceduralCleanup to release: it is not called then.
    if (methods->ProceduralInit(procedural.handle(), &user_data) == 0) {
        result.error = "ProceduralInit of node type " + type + " failed";
        detail::report("cannot expand: " + result.error);
        return result;
    }
    result.num_nodes = methods->ProceduralNumNodes(procedural.handle(), user_data);
    const int total = std::max(0, result.num_nodes);

    Expansion expansion(procedural, *methods, user_data, total, options);
    expansion.run(options.jobs);

    if (methods->ProceduralCleanup(procedural.handle(), user_data) == 0)
        detail::report("ProceduralCleanup of node type " + type + " reported a failure");

    result.nodes.resize(std::size_t(total));
    for (int i = 0; i < total; ++i) {
        KtNode* handle = expansion.slots()[std::size_t(i)];
        if (handle == nullptr)
            continue;
        Node* node = Node::fromHandle(handle);
        // Only a node made by KxNode and not handed back before may be
        // owned here; anything else would be freed twice or not be ours.
        if (!detail::takeBack(node)) {
            detail::report("ProceduralGetNode(" + std::to_string(i) + ") of node type " + type +
                           " returned a node that KxNode did not make or that was returned "
                           "before; it is left out");
            continue;
        }
        result.nodes[std::size_t(i)].reset(node);
    }
    if (!expansion.failure().empty()) {
        result.error = expansion.failure();
        detail::report("expanding node type " + type + ": " + result.error);
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace kx
