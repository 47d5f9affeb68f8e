#include "pipeline/run.hpp"

#include "cli/messages.hpp"
#include "cli/node_hooks.hpp"
#include "cli/node_text.hpp"
#include "cli/run_source.hpp"
#include "pipeline/chunk_stream.hpp"
#include "pipeline/merge.hpp"
#include "pipeline/parts.hpp"
#include "pipeline/stages.hpp"
#include "pipeline/warnings.hpp"
#include "platform/platform.hpp"
#include "platform/stdout_capture.hpp"

#include <chrono>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace kxrun {
namespace {

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The chunks a --part run expands, and its record, from the node's chunk
// count. The plug-in's text while it is counted is shown only with
// --verbose.
PartRecord planPart(kx::Node& node, const Options& o)
{
    kx::ExpandResult counted;
    {
        StdoutCapture capture([&](std::string_view line) {
            if (o.verbose) {
                std::fwrite(line.data(), 1, line.size(), capture.original());
                std::fputc('\n', capture.original());
            }
        });
        counted = kx::countNodes(node);
        capture.end();
    }
    if (counted.out_of_memory)
        throw RunFailure(kExitRuntime, "out of memory");
    if (!counted.ok || !counted.failures.empty()) {
        throw RunFailure(kExitRuntime,
                         "counting the chunks of " + node.type().name() + " failed: " +
                             (counted.failures.empty() ? counted.error : counted.failures.front()));
    }
    PartRecord record;
    record.part = *o.part;
    record.total_chunks = counted.num_nodes;
    record.chunks = chunkShare(counted.num_nodes, *o.part);
    record.run = runIdentity(nodeComments(node), o.radius_name, counted.num_nodes);
    return record;
}

// Expands the node's chunks in `range` (all of them when none), each
// chunk's node going to `stream` as it is done. The plug-in's standard
// output goes through a pipe: counted for the progress bar, and shown above
// it with --verbose.
void expandStage(kx::Node& node, const Options& o, const std::optional<PartRecord>& part,
                 ChunkStream& stream, RunSummary& summary)
{
    ProgressReporter progress(stderr, isTerminal(stderr), "kxrun: expanding " + node.type().name(),
                              terminalColumns(stderr));
    progress.setPartsPerChunk(progressTextsPerChunk(node));
    kx::ExpandOptions options;
    options.jobs = o.jobs > 0 ? o.jobs : hardwareThreads();
    if (!o.quiet)
        options.on_progress = [&progress](int done, int total) { progress.update(done, total); };
    options.on_node = [&stream](int index, kx::NodePtr out) {
        stream.arrive(index, std::move(out));
    };
    if (part) {
        options.first_index = part->chunks.first;
        options.end_index = part->chunks.first + part->chunks.count;
    }
    const std::string type_name = node.type().name();
    const auto t0 = std::chrono::steady_clock::now();
    kx::ExpandResult result;
    {
        StdoutCapture capture([&](std::string_view line) {
            for (int n = progressTextsIn(type_name, line); n > 0; --n)
                progress.partDone();
            if (o.verbose)
                progress.printLine(capture.original(), line);
        });
        result = kx::expand(node, options);
        capture.end();
    }
    summary.expand_seconds = secondsSince(t0);
    progress.finish();
    // A chunk that failed reaches the host only as a recorded failure: its
    // node is missing or short, so the run as a whole has failed.
    if (result.out_of_memory)
        throw RunFailure(kExitRuntime, "out of memory");
    if (!result.ok || !result.failures.empty()) {
        throw RunFailure(kExitRuntime,
                         "expanding " + node.type().name() + " failed: " +
                             (result.failures.empty() ? result.error : result.failures.front()));
    }
    // The parts of a run must split the chunks it was counted with.
    if (part && result.num_nodes != part->total_chunks) {
        throw RunFailure(kExitRuntime, node.type().name() + " gave " +
                                           std::to_string(result.num_nodes) + " chunks after " +
                                           std::to_string(part->total_chunks) +
                                           " when counted: its part cannot be made");
    }
    summary.chunks = result.end_index - result.first_index;
}

// After the commit the run has succeeded whatever happens here: the
// summary is only information.
void printSummary(RunSummary& summary, bool quiet) noexcept
{
    if (quiet)
        return;
    try {
        summary.peak_memory_bytes = peakMemoryBytes();
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", summaryLine(summary).c_str());
    } catch (...) {
        std::fputs("kxrun: done (no memory left for the summary)\n", stderr);
    }
}

int runStages(const Options& o)
{
    loadPluginStage(o);
    const kx::NodeType* type = resolveTypeStage(o);
    if (type == nullptr)
        return 0;
    kx::NodePtr node = buildNodeStage(*type, o.assignments);
    std::optional<PartRecord> part;
    std::vector<std::string> part_comments;
    RunSummary summary;
    summary.samples = sampleCount(*node);
    if (o.part) {
        part = planPart(*node, o);
        part_comments.push_back(partComment(*part));
        summary.part = part_comments.back();
        summary.samples.reset();  // the samples of the whole node, not of this share
    }
    Outputs outputs(o, *node, part_comments);
    warnBeforeExpanding(o);
    ChunkStream stream(outputs, summary, part ? part->chunks.first : 0);
    expandStage(*node, o, part, stream, summary);
    stream.finish();
    warnAfterExpanding(o, *node, summary);
    outputs.finishAndCommit(summary);
    printSummary(summary, o.quiet);
    return 0;
}

}  // namespace

int run(const Options& given)
{
    try {
        Options o;
        try {
            o = given.from.empty() ? given : withRunSource(given);
        } catch (const UsageError& e) {
            return fail(kExitUsage, e.what());
        }
        if (o.merge)
            return mergeParts(o);
        return runStages(o);
    } catch (const RunFailure& e) {
        return fail(e.status(), e.what());
    } catch (const std::bad_alloc&) {
        return fail(kExitRuntime, "out of memory");
    }
}

}  // namespace kxrun
