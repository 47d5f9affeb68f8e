#include "cli/messages.hpp"
#include "cli/node_text.hpp"
#include "cli/progress.hpp"
#include "cli/surface_options.hpp"
#include "pipeline/movie_output.hpp"
#include "pipeline/preview_outputs.hpp"
#include "pipeline/stages.hpp"
#include "platform/platform.hpp"
#include "writers/formats.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

namespace kxrun {
namespace {

// An output opened before the expansion starts, so that an unwritable
// path is reported at once rather than after minutes of work.
void begin(Writer& writer, const RunDescription& run)
{
    std::error_code ec;
    if (std::filesystem::is_directory(writer.target(), ec))
        throw RunFailure(kExitRuntime, "cannot write " + writer.target() + ": it is a folder");
    std::string error;
    if (!writer.begin(run, error))
        throw RunFailure(kExitRuntime, error);
}

// Outputs of one kind in a row (the frames of a turn) share one entry.
void addOutputTime(RunSummary& summary, const char* label, double seconds)
{
    if (!summary.outputs.empty() && summary.outputs.back().first == label)
        summary.outputs.back().second += seconds;
    else
        summary.outputs.push_back({label, seconds});
}

}  // namespace

Outputs::Outputs(const Options& o, const kx::Node& node, MovieSink* movie, MovieOutput* whole_run,
                 const std::optional<std::string>& part_line)
    : whole_run_(whole_run), quiet_(o.quiet)
{
    OutputSettings settings;
    settings.width = o.width;
    settings.height = o.height;
    settings.radius_name = o.radius_name;
    settings.normals = buildsSurface(o);
    settings.obj_z_up = o.z_up;
    settings.html_points = o.html_points.value_or(kDefaultHtmlPoints);
    settings.html_points_given = o.html_points.has_value();
    for (const std::string& path : o.outputs) {
        if (!formatFor(path)->whole_sequence)  // the movie is the run's or the sequence's
            writers_.push_back(formatFor(path)->make(path, settings));
    }
    for (WriterPtr& w : previewWriters(o, settings, movie))
        writers_.push_back(std::move(w));
    RunDescription run;
    run.record = recordOf(node);
    run.part = part_line;
    surface_ = makeSurfaceStage(o, run);
    for (WriterPtr& w : writers_)
        begin(*w, run);
}

Outputs::~Outputs()
{
    if (committed_)
        return;
    for (WriterPtr& w : writers_)
        w->abandon();
}

bool Outputs::keepChunks() const
{
    if (surface_)
        return surface_->keepsChunks();
    for (const WriterPtr& w : writers_) {
        if (w->keepsChunks())
            return true;
    }
    return false;
}

void Outputs::add(const PointBlock& chunk, const std::shared_ptr<const void>& owner)
{
    if (surface_) {
        surface_->add(chunk);  // the writers get it once the surface is done
        return;
    }
    std::string error;
    for (WriterPtr& w : writers_) {
        if (!w->addShared(chunk, owner, error))
            throw RunFailure(kExitRuntime, error);
    }
}

void Outputs::finishAndCommit(RunSummary& summary)
{
    if (surface_) {
        const auto t0 = std::chrono::steady_clock::now();
        std::optional<ProgressReporter> progress;
        if (!quiet_) {
            progress.emplace(stderr, isTerminal(stderr), "kxrun: building the surface",
                             terminalColumns(stderr));
            progress->setUnit("steps");
        }
        surface_->finish(writers_, summary, [&](int done, int total) {
            if (progress)
                progress->update(done, total);
        });
        if (progress)
            progress->finish();
        summary.outputs.push_back(
            {"surface",
             std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()});
    }
    std::string error;
    for (WriterPtr& w : writers_) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!w->finish(error))
            throw RunFailure(kExitRuntime, error);
        if (!quiet_ && !w->notice().empty())
            warn(w->notice());
        addOutputTime(summary, w->label(),
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    if (whole_run_ != nullptr) {
        const auto t0 = std::chrono::steady_clock::now();
        whole_run_->finish();
        addOutputTime(summary, "movie",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // Text still buffered for standard output goes before any target is
    // replaced: when it is a pipe nobody reads, the run ends there
    // (SIGPIPE) and the targets stay as they were.
    std::fflush(stdout);
    // Every output is complete: only now does any of them replace a target,
    // and all of them or none: when one cannot be put in place, those put
    // in place before it get their old files back.
    std::size_t placed = 0;
    while (placed < writers_.size() && writers_[placed]->place(error))
        ++placed;
    // The run's own movie (a turntable's) goes in place with the rest.
    const bool all =
        placed == writers_.size() && (whole_run_ == nullptr || whole_run_->place(error));
    if (!all) {
        while (placed > 0)
            writers_[--placed]->restore();
        throw RunFailure(kExitRuntime, error);
    }
    for (WriterPtr& w : writers_)
        w->settle();
    if (whole_run_ != nullptr)
        whole_run_->settle();
    committed_ = true;
}

bool pointBlockOf(const kx::Node& node, PointBlock& block)
{
    const kx::NodeType& t = node.type();
    const int points_index = t.findParam("points");
    if (points_index < 0 ||
        t.params()[static_cast<std::size_t>(points_index)].type != kx::ParamType::Array)
        return false;
    block = PointBlock{};
    const kx::Array* array = node.getArray("points");
    if (array == nullptr || array->elementType() != KX_TYPE_VECTOR)
        return true;
    block.points = array->vectors();
    block.count = static_cast<std::size_t>(array->count()) * array->keys();
    const int radius_index = t.findParam("radius");
    if (radius_index >= 0 &&
        t.params()[static_cast<std::size_t>(radius_index)].type == kx::ParamType::Float)
        block.radius = node.getFlt("radius");
    return true;
}

}  // namespace kxrun
