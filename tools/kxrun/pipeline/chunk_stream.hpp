// The expanded nodes, handed to the outputs in chunk order while the
// expansion goes on.
//
// The host library hands each node over as soon as its chunk is done, in
// whatever order the chunks finish. A node whose turn has come goes to the
// outputs at once; one that came early waits for those before it. The
// outputs are fed on a thread of their own, so the expansion's threads never
// wait for a disk. A node is freed as soon as it was written, unless an
// output reads the whole cloud again at the end (the preview).
#pragma once

#include "cli/progress.hpp"
#include "pipeline/stages.hpp"

#include <kx/host.hpp>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kxrun {

class ChunkStream {
public:
    // Starts the thread that feeds `outputs`; both must outlive the stream.
    // The chunks come from `first_index` on (a part of a run starts later).
    ChunkStream(Outputs& outputs, RunSummary& summary, int first_index = 0);
    ~ChunkStream();
    ChunkStream(const ChunkStream&) = delete;
    ChunkStream& operator=(const ChunkStream&) = delete;

    // The node of chunk `index` (null when it has none), from any thread.
    // Never throws: a failure is kept for finish().
    void arrive(int index, kx::NodePtr node) noexcept;

    // Called once the expansion is over: feeds what is left, waits for the
    // thread, and throws RunFailure when feeding any output failed.
    void finish();

private:
    void feedLoop() noexcept;
    void feed(int index, kx::NodePtr node);
    void failLocked(int status, const std::string& message);

    Outputs& outputs_;
    RunSummary& summary_;
    const bool keep_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<int, kx::NodePtr> waiting_;  // arrived before their turn
    int next_ = 0;                        // the chunk whose turn it is
    bool expansion_over_ = false;
    bool failed_ = false;
    int failure_status_ = 0;
    std::string failure_;
    std::vector<std::shared_ptr<const kx::Node>> kept_;  // written nodes an output reads again
    std::thread feeder_;
};

}  // namespace kxrun
