#include "pipeline/run.hpp"

#include "cli/messages.hpp"
#include "cli/node_text.hpp"
#include "cli/run_source.hpp"
#include "pipeline/chunk_stream.hpp"
#include "pipeline/stages.hpp"
#include "pipeline/warnings.hpp"
#include "platform/platform.hpp"
#include "platform/stdout_capture.hpp"

#include <chrono>
#include <cstdio>
#include <new>
#include <optional>
#include <string_view>

namespace kxrun {
namespace {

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

// Expands the node, each chunk's node going to `stream` as it is done.
// The plug-in's standard output goes through a pipe: shown above the
// progress bar with --verbose, and kept off kxrun's own otherwise.
void expandStage(kx::Node& node, const Options& o, ChunkStream& stream, RunSummary& summary)
{
    ProgressReporter progress(stderr, isTerminal(stderr), "kxrun: expanding " + node.type().name(),
                              terminalColumns(stderr));
    kx::ExpandOptions options;
    options.jobs = o.jobs > 0 ? o.jobs : hardwareThreads();
    if (!o.quiet) {
        options.on_progress = [&progress](int done, int total) { progress.update(done, total); };
        options.on_share = [&progress](double share, int total) {
            progress.shareDone(share, total);
        };
    }
    options.on_node = [&stream](int index, kx::NodePtr out) {
        stream.arrive(index, std::move(out));
    };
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
    summary.chunks = result.num_nodes;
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
    const QuietKx quiet(o.quiet);
    loadPluginStage(o);
    const kx::NodeType* type = resolveTypeStage(o);
    if (type == nullptr)
        return 0;
    kx::NodePtr node = buildNodeStage(*type, o.assignments);
    Outputs outputs(o, *node);
    RunSummary summary;
    summary.work = workCount(*node);
    if (summary.work)
        summary.work_unit = node->type().work()->unit;
    warnBeforeExpanding(o);
    ChunkStream stream(outputs, summary);
    expandStage(*node, o, stream, summary);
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
        return runStages(o);
    } catch (const RunFailure& e) {
        return fail(e.status(), e.what());
    } catch (const std::bad_alloc&) {
        return fail(kExitRuntime, "out of memory");
    }
}

}  // namespace kxrun
