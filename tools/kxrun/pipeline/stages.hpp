// The stages of a kxrun run, in the order they happen: load the plug-ins,
// resolve the node type, build the node from the command line, open the
// outputs, expand, hand each chunk to the outputs, finish and commit them.
// A stage that cannot go on throws RunFailure with the exit status and the
// one line to show.
#pragma once

#include "cli/args.hpp"
#include "cli/progress.hpp"
#include "pipeline/surface_stage.hpp"
#include "writers/movie_sink.hpp"
#include "writers/writer.hpp"

#include <kx/host.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kxrun {

inline constexpr int kExitRuntime = 1;
inline constexpr int kExitUsage = 2;

class RunFailure : public std::runtime_error {
public:
    RunFailure(int status, const std::string& message)
        : std::runtime_error(message), status_(status)
    {
    }
    int status() const { return status_; }

private:
    int status_;
};

// Loads the default plug-in folders and every --plugin-path.
void loadPluginStage(const Options& o);

// The node type the command line names; null once --list has been answered.
const kx::NodeType* resolveTypeStage(const Options& o);

// A node of `type` with every name=value applied, each checked first.
kx::NodePtr buildNodeStage(const kx::NodeType& type, const std::vector<Assignment>& assignments);

// Every output of the run, opened (as temporaries) before the expansion.
class MovieOutput;

class Outputs {
public:
    // `movie` gets every preview picture. `whole_run`, when given, is the
    // movie of this run alone: finished and committed with the outputs.
    // `part_line`, for a --part run, follows the run record in every output
    // that keeps it.
    Outputs(const Options& o, const kx::Node& node, MovieSink* movie = nullptr,
            MovieOutput* whole_run = nullptr,
            const std::optional<std::string>& part_line = std::nullopt);
    ~Outputs();  // abandons whatever was not committed
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;

    // True when some output reads the chunks again at the end, so the
    // expanded nodes must live until then.
    bool keepChunks() const;
    // `owner` holds the chunk's points; writers that read them later share it.
    void add(const PointBlock& chunk, const std::shared_ptr<const void>& owner);
    // Finishes every output, then, only when all finished, commits them.
    void finishAndCommit(RunSummary& summary);

private:
    std::vector<WriterPtr> writers_;
    std::unique_ptr<SurfaceStage> surface_;  // null when the run builds no surface
    MovieOutput* whole_run_ = nullptr;
    bool quiet_ = false;  // no progress on the surface
    bool committed_ = false;
};

// The points of an output node as a block (empty when it set none); false
// when its type has no points array at all.
bool pointBlockOf(const kx::Node& node, PointBlock& block);

}  // namespace kxrun
