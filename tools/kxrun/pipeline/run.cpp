#include "pipeline/run.hpp"

#include "cli/messages.hpp"
#include "cli/node_text.hpp"
#include "cli/run_source.hpp"
#include "core/run_record.hpp"
#include "pipeline/chunk_stream.hpp"
#include "pipeline/merge.hpp"
#include "pipeline/movie_output.hpp"
#include "pipeline/parts.hpp"
#include "pipeline/sequence.hpp"
#include "pipeline/skip_existing.hpp"
#include "pipeline/stages.hpp"
#include "pipeline/warnings.hpp"
#include "platform/platform.hpp"
#include "platform/stdout_capture.hpp"

#include <chrono>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace kxrun {
namespace {

// How one node's run shows itself and where its pictures go besides.
struct RunView {
    std::string label_prefix = "kxrun: ";  // the bar's label, before what it does
    bool chunk_progress = true;            // the chunks' bar (in a sequence, on a terminal only)
    MovieSink* movie = nullptr;            // takes each preview picture, when a movie is made
    MovieOutput* whole_run = nullptr;      // the movie, when it is this node's alone
    // In a sequence: the frames before this one, those of them made, and
    // the time they took; the bar counts the frames.
    int sequence_done = 0;
    int sequence_total = 0;
    int sequence_made = 0;
    double sequence_seconds = 0.0;
};

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Under -q a run's only text is its own line on failure: what kx says
// (a warning, or its own account of a failure the run then reports) is
// dropped while the handler lives.
class QuietKx {
public:
    explicit QuietKx(bool quiet) : active_(quiet)
    {
        if (active_)
            kx::setMessageHandler([](std::string_view) {});
    }
    ~QuietKx()
    {
        if (active_)
            kx::setMessageHandler({});
    }
    QuietKx(const QuietKx&) = delete;
    QuietKx& operator=(const QuietKx&) = delete;

private:
    bool active_;
};

// The chunks a --part run expands, and its record, from the node's chunk
// count. The plug-in's text while it is counted is shown only with
// --verbose.
PartRecord planPart(kx::Node& node, const Options& o)
{
    kx::ExpandResult counted;
    {
        // Under -q, the plug-in's text on standard error too.
        std::optional<StdoutCapture> errors;
        if (o.quiet)
            errors.emplace([](std::string_view) {}, 2);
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
    record.run = runIdentity(formatRunRecord(recordOf(node)), o.radius_name, counted.num_nodes);
    return record;
}

// Expands the node's chunks in `part`'s range (all of them when none), each
// chunk's node going to `stream` as it is done. The plug-in's standard
// output goes through a pipe: shown above the progress bar with --verbose,
// and kept off kxrun's own otherwise.
void expandStage(kx::Node& node, const Options& o, const RunView& view,
                 const std::optional<PartRecord>& part, ChunkStream& stream, RunSummary& summary)
{
    ProgressReporter progress(stderr, isTerminal(stderr),
                              view.label_prefix + (view.sequence_total > 0
                                                       ? std::string()
                                                       : "expanding " + node.type().name()),
                              terminalColumns(stderr));
    if (view.sequence_total > 0)
        progress.setSequence(view.sequence_done, view.sequence_total, view.sequence_made,
                             view.sequence_seconds);
    kx::ExpandOptions options;
    options.jobs = o.jobs > 0 ? o.jobs : hardwareThreads();
    if (!o.quiet && view.chunk_progress) {
        options.on_progress = [&progress](int done, int total) { progress.update(done, total); };
        options.on_share = [&progress](double share, int total) {
            progress.shareDone(share, total);
        };
    }
    options.on_node = [&stream](int index, kx::NodePtr out) {
        stream.arrive(index, std::move(out));
    };
    if (part) {
        options.first_index = part->chunks.first;
        options.end_index = part->chunks.first + part->chunks.count;
    }
    const auto t0 = std::chrono::steady_clock::now();
    kx::ExpandResult result;
    {
        // The same for the plug-in's own text on standard error while the
        // node expands (its account of a chunk that failed).
        std::optional<StdoutCapture> errors;
        if (o.quiet)
            errors.emplace([](std::string_view) {}, 2);
        StdoutCapture capture([&](std::string_view line) {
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

// What one node's run holds until it is over: the node, its outputs and
// the stream of its chunks (with the chunks an output read again). A
// frame of a sequence lets them go before the next frame; a plain run
// ends the process with them, since freeing them would only give the
// system back what the exit takes anyway.
struct NodeRun {
    kx::NodePtr node;
    std::unique_ptr<Outputs> outputs;
    std::unique_ptr<ChunkStream> stream;  // declared last: it feeds `outputs`, and goes first
};

// One node expanded and its outputs committed: the whole of a plain run,
// or one frame of a sequence.
RunSummary runNode(const Options& o, const kx::NodeType& type, const RunView& view, NodeRun& held)
{
    held.node = buildNodeStage(type, o.assignments);
    kx::Node& node = *held.node;
    RunSummary summary;
    summary.work = workCount(node);
    if (summary.work)
        summary.work_unit = node.type().work()->unit;
    std::optional<PartRecord> part;
    if (o.part) {
        part = planPart(node, o);
        summary.part = partComment(*part);
        summary.work.reset();  // the work of the whole node, not of this share
    }
    held.outputs = std::make_unique<Outputs>(o, node, view.movie, view.whole_run, summary.part);
    held.stream =
        std::make_unique<ChunkStream>(*held.outputs, summary, part ? part->chunks.first : 0);
    expandStage(node, o, view, part, *held.stream, summary);
    held.stream->finish();
    warnAfterExpanding(o, node, summary);
    held.outputs->finishAndCommit(summary);
    return summary;
}

// A log's line for a frame: "kxrun: frame 42 (3 of 120 done, about 1:10
// left)", the estimate from the frames made so far.
std::string frameLine(int frame, int done, int total, double elapsed, int made)
{
    std::string line = "kxrun: frame " + std::to_string(frame) + " (" + std::to_string(done) +
                       " of " + std::to_string(total) + " done";
    if (made > 0)
        line += ", about " + clockTime(elapsed / made * (total - done)) + " left";
    return line + ")";
}

int runSequence(const Options& o, const kx::NodeType& type)
{
    const Sequence sequence(o, type);
    // Every frame's values are checked before the first frame is made, so
    // that a bad key late in the sequence writes nothing.
    std::vector<Options> frames;
    for (int frame : sequence.frames()) {
        frames.push_back(sequence.frameOptions(frame));
        buildNodeStage(type, frames.back().assignments);
    }
    warnBeforeExpanding(o);
    MovieOutput movie(o);
    const bool terminal = isTerminal(stderr);
    SequenceSummary total;
    total.frames = static_cast<int>(frames.size());
    const auto t0 = std::chrono::steady_clock::now();
    double making_seconds = 0.0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Options& f = frames[i];
        if (o.skip_existing && frameIsMade(f, type) && movie.takeMadeFrame(f)) {
            ++total.kept;
            continue;
        }
        RunView view;
        view.label_prefix = "kxrun: frame " + std::to_string(f.frame);
        view.chunk_progress = terminal;
        view.movie = movie.sink();
        view.sequence_done = static_cast<int>(i);
        view.sequence_total = total.frames;
        view.sequence_made = total.made;
        view.sequence_seconds = making_seconds;
        if (!o.quiet && !terminal) {
            const std::string line =
                frameLine(f.frame, static_cast<int>(i), total.frames, making_seconds, total.made);
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        const auto f0 = std::chrono::steady_clock::now();
        try {
            NodeRun frame;
            total.points += runNode(f, type, view, frame).points;
        } catch (const RunFailure& e) {
            throw RunFailure(e.status(), "frame " + std::to_string(f.frame) + ": " + e.what());
        }
        making_seconds += secondsSince(f0);
        ++total.made;
    }
    movie.finish();
    movie.commit();
    total.seconds = secondsSince(t0);
    if (!o.quiet) {
        total.peak_memory_bytes = peakMemoryBytes();
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", sequenceSummaryLine(total).c_str());
    }
    return 0;
}

int runStages(const Options& o)
{
    const QuietKx quiet(o.quiet);
    loadPluginStage(o);
    const kx::NodeType* type = resolveTypeStage(o);
    if (type == nullptr)
        return 0;
    if (o.frames)
        return runSequence(o, *type);
    warnBeforeExpanding(o);
    MovieOutput movie(o);
    RunView view;
    view.movie = movie.sink();
    view.whole_run = view.movie != nullptr ? &movie : nullptr;
    NodeRun held;
    RunSummary summary = runNode(o, *type, view, held);
    printSummary(summary, o.quiet);
    // Every output is committed and every message written: the process
    // ends here, with the run's nodes and outputs still held.
    endProcess(0);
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
