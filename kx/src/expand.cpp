// Procedural expansion: the node's ProceduralGetNode for every index, on the
// calling thread or on a bounded pool of threads. Each index writes only its
// own slot, so the result is in index order whatever the schedule.
#include "kx/host.hpp"

#include "crew.hpp"
#include "failures.hpp"
#include "nodes.hpp"
#include "progress.hpp"
#include "report.hpp"
#include "threads.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kx {
namespace {

class Expansion {
public:
    // Expands the indices [first, end) of the `slots` a node has.
    Expansion(const Node& procedural, const KtProceduralMethods& methods, void* user_data,
              int slots, int first, int end, const ExpandOptions& options,
              detail::Failures& failures)
        : procedural_(procedural),
          methods_(methods),
          user_data_(user_data),
          first_(first),
          end_(end),
          total_(end - first),
          options_(options),
          failures_(failures),
          slots_(std::size_t(slots), nullptr),
          next_(first)
    {
        if (options_.on_share)
            shares_ = std::make_shared<detail::ExpansionProgress>(total_, options_.on_share,
                                                                  failures.shared_from_this());
    }

    ~Expansion()
    {
        if (shares_ != nullptr)
            shares_->close();
    }
    Expansion(const Expansion&) = delete;
    Expansion& operator=(const Expansion&) = delete;

    void run(int jobs)
    {
        if (jobs <= 0)
            jobs = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        const int workers = std::min(jobs, total_);
        if (workers <= 1) {
            work();
            return;
        }
        // The calling thread is one of the workers.
        std::string why;
        const int helpers = detail::runAlongside(
            workers - 1,
            [this] {
                detail::BindFailures bound(&failures_);
                workGuarded();
            },
            why);
        // With fewer threads than asked for, the ones there are pull every
        // index between them, so the result is the same.
        if (helpers < workers - 1)
            shortOfThreads(helpers + 1, workers, why.c_str());
    }

    std::vector<KtNode*>& slots() { return slots_; }
    bool failed() const { return failed_; }
    const std::string& failure() const { return failure_; }

private:
    // Only a note: the calling thread expands what the missing threads
    // would have, so the result is the same.
    static void shortOfThreads(int started, int wanted, const char* why) noexcept
    {
        try {
            detail::note("expanding with " + std::to_string(started) + " of " +
                         std::to_string(wanted) +
                         " threads: the system would not start more: " + why);
        } catch (...) {
            detail::note("expanding with fewer threads than asked for");
        }
    }

    // Nothing may leave a thread's function; what fails here (out of
    // memory for a message) still fails the expansion.
    void workGuarded() noexcept
    {
        try {
            work();
        } catch (const std::bad_alloc&) {
            detail::reportOutOfMemory("expanding");
            fail(std::string());
        } catch (...) {
            fail(std::string());
        }
    }

    void work()
    {
        for (;;) {
            if (next_.load() >= end_)
                return;
            // Plug-in threads started while this thread expands wait to
            // start while every core is busy, this thread included; and a
            // new index waits for the threads of those in hand, so that few
            // nodes are half done at once.
            const detail::CountAsBusy busy;
            const int i = next_.fetch_add(1);
            if (i >= end_)
                return;
            KtNode* node = nullptr;
            try {
                // The shares count the indices of the range from 0.
                const detail::BindProgress place(shares_.get(), i - first_);
                node = methods_.ProceduralGetNode(procedural_.handle(), user_data_, i);
            } catch (const std::exception& e) {
                fail("ProceduralGetNode(" + std::to_string(i) +
                     ") ended with an exception: " + e.what());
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
        // The shares' callback runs under this one, so that no two
        // callbacks run at once.
        std::unique_lock<std::mutex> shares;
        if (shares_ != nullptr)
            shares = std::unique_lock<std::mutex>(shares_->callbackMutex());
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

    // Recorded with the expansion's failures and kept as its error (the
    // first one). An empty reason was recorded already.
    void fail(const std::string& why) noexcept
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failLocked(why);
    }

    void failLocked(const std::string& why) noexcept
    {
        failed_ = true;
        if (why.empty())
            return;
        failures_.record(why, false);
        try {
            if (failure_.empty())
                failure_ = why;
        } catch (...) {
            failures_.recordOutOfMemory("expanding");
        }
    }

    const Node& procedural_;
    const KtProceduralMethods& methods_;
    void* const user_data_;
    const int first_;
    const int end_;
    const int total_;  // indices to expand
    const ExpandOptions& options_;
    detail::Failures& failures_;
    std::vector<KtNode*> slots_;
    std::shared_ptr<detail::ExpansionProgress> shares_;  // null without on_share
    std::atomic<int> next_;
    std::mutex mutex_;  // guards done_, failure_ and the progress callback
    int done_ = 0;
    bool failed_ = false;
    std::string failure_;
};

// Calls a procedural method; an exception it throws is recorded (and
// reported) as the expansion's failure and gives false.
template <class Call>
bool callMethod(const char* method, const std::string& type, detail::Failures& failures,
                std::string& error, Call&& call)
{
    std::string why;
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        why =
            std::string(method) + " of node type " + type + " ended with an exception: " + e.what();
    } catch (...) {
        why = std::string(method) + " of node type " + type + " ended with an exception";
    }
    detail::note(why);
    failures.record(why, false);
    if (error.empty())
        error = why;
    return false;
}

// The nodes the plug-in returned, owned now; a node kx did not hand out
// (or that came back twice) is left out and reported.
void takeNodes(Expansion& expansion, int total, const std::string& type, ExpandResult& result)
{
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
}

// ProceduralNumNodes, every index, ProceduralCleanup; on the calling
// thread, bound to the expansion's failures.
void expandIndices(Node& procedural, const KtProceduralMethods& methods, void* user_data,
                   const ExpandOptions& options, const std::string& type,
                   detail::Failures& failures, ExpandResult& result)
{
    std::string error;
    const bool counted = callMethod("ProceduralNumNodes", type, failures, error, [&] {
        result.num_nodes = methods.ProceduralNumNodes(procedural.handle(), user_data);
    });
    const int total = counted ? std::max(0, result.num_nodes) : 0;
    const int end = options.end_index < 0 ? total : std::min(options.end_index, total);
    result.end_index = end;
    result.first_index = std::min(std::max(0, options.first_index), end);

    Expansion expansion(procedural, methods, user_data, total, result.first_index, end, options,
                        failures);
    expansion.run(options.jobs);

    int cleaned = 1;
    callMethod("ProceduralCleanup", type, failures, error,
               [&] { cleaned = methods.ProceduralCleanup(procedural.handle(), user_data); });
    if (cleaned == 0)
        detail::report("ProceduralCleanup of node type " + type + " reported a failure");

    takeNodes(expansion, total, type, result);
    if (error.empty() && expansion.failed())
        error = expansion.failure().empty() ? "the expansion failed" : expansion.failure();
    result.error = error;
}

}  // namespace

ExpandResult expand(Node& procedural, const ExpandOptions& options)
{
    ExpandResult result;
    const std::string type = detail::quoted(procedural.type().name());
    const KtProceduralMethods* methods = procedural.type().proceduralMethods();
    if (methods == nullptr) {
        result.error = "node type " + type + " is not a procedural";
        detail::note("cannot expand: " + result.error);
        return result;
    }

    const auto failures = std::make_shared<detail::Failures>();
    {
        detail::BindFailures bound(failures.get());
        void* user_data = nullptr;
        int initialised = 0;
        // Nothing was set up when ProceduralInit fails, so there is nothing
        // for ProceduralCleanup to release: it is not called then.
        const bool returned = callMethod("ProceduralInit", type, *failures, result.error, [&] {
            initialised = methods->ProceduralInit(procedural.handle(), &user_data);
        });
        if (returned && initialised == 0)
            result.error = "ProceduralInit of node type " + type + " failed";
        if (result.error.empty())
            expandIndices(procedural, *methods, user_data, options, type, *failures, result);
    }
    result.failures = failures->lines();
    result.out_of_memory = failures->outOfMemory();
    if (!result.error.empty()) {
        detail::note("expanding node type " + type + ": " + result.error);
        return result;
    }
    result.ok = true;
    return result;
}

ExpandResult countNodes(Node& procedural)
{
    // An empty range: the node is set up, counted and cleaned up, and no
    // index is asked for.
    ExpandOptions options;
    options.end_index = 0;
    ExpandResult result = expand(procedural, options);
    result.nodes.clear();
    return result;
}

}  // namespace kx
