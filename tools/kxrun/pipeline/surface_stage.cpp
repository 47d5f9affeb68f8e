// The surface stage of a build that has the surface module. The module and
// the libraries it brings are opened only here, in a contained child (see
// contained_child.hpp), once the last chunk is in: a run that builds no
// surface never maps them, and a failure inside them ends the child, never
// the run. The child writes the module's outputs into the temporary files
// this process opened (and commits with the rest), and leaves the chunks as
// the writers of points get them (the spheres kept, their normals) in
// shared memory; those writers get the chunks from there afterwards.
#include "pipeline/surface_stage.hpp"

#include "cli/surface_options.hpp"
#include "pipeline/stages.hpp"
#include "pipeline/surface_module.h"
#include "platform/contained_child.hpp"
#include "platform/platform.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <utility>

namespace kxrun {
namespace {

// Installed as in the build folder: PREFIX/lib/kxrun beside PREFIX/bin.
// Not beside kxrun itself, where every library is taken for a plug-in.
std::string surfaceModulePath()
{
    return (std::filesystem::path(executableDir()) / ".." / "lib" / "kxrun" / "kxrun_surface.so")
        .lexically_normal()
        .string();
}

void setJobError(KxrunSurfaceJob& job, const std::string& text)
{
    std::snprintf(job.error, sizeof job.error, "%s", text.c_str());
}

// The module's table, or null with the reason in `job.error`.
const KxrunSurfaceModule* openSurfaceModule(const std::string& path, KxrunSurfaceJob& job)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        setJobError(job,
                    "cannot load the surface module: " + std::string(why != nullptr ? why : path));
        return nullptr;
    }
    const auto entry = reinterpret_cast<KxrunSurfaceEntryFn>(dlsym(handle, KXRUN_SURFACE_ENTRY));
    const KxrunSurfaceModule* module = entry != nullptr ? entry(KXRUN_SURFACE_ABI) : nullptr;
    if (module == nullptr)
        setJobError(job, path + " is not a surface module of this kxrun (version " +
                             std::to_string(KXRUN_SURFACE_ABI) + ")");
    return module;
}

// The outputs the module writes, each with its open temporary file.
std::vector<KxrunSurfaceOutput> moduleOutputs(const std::vector<WriterPtr>& writers)
{
    std::vector<KxrunSurfaceOutput> outputs;
    for (const WriterPtr& w : writers) {
        if (w->moduleFormat() != nullptr)
            outputs.push_back({w->moduleFormat(), w->target().c_str(), w->stream()});
    }
    return outputs;
}

bool anyTakesPoints(const std::vector<WriterPtr>& writers)
{
    for (const WriterPtr& w : writers) {
        if (w->takesPoints())
            return true;
    }
    return false;
}

// Opens the module and runs `job` in a contained child; throws RunFailure
// with one line unless it succeeded.
void runInChild(KxrunSurfaceJob& job, const std::string& module,
                const std::function<void(int, int)>& on_progress)
{
    const ChildEnd end = runContained(
        [&job, &module](const ChildProgress& progress) {
            job.progress = [](void* context, int done, int total) {
                (*static_cast<const ChildProgress*>(context))(done, total);
            };
            job.progress_context = const_cast<ChildProgress*>(&progress);
            const KxrunSurfaceModule* m = openSurfaceModule(module, job);
            if (m == nullptr)
                return 1;
            if (m->run(&job) == 0)
                return 0;
            return job.out_of_memory != 0 ? kChildOutOfMemory : 1;
        },
        on_progress);
    if (end.started && end.exited && end.status == 0)
        return;
    const bool said = end.exited && end.status == 1 && job.error[0] != '\0';
    throw RunFailure(kExitRuntime,
                     said ? std::string(job.error) : describeChildEnd(end, "the surface stage"));
}

// Room in shared memory for the job and what the child leaves there: the
// job's own fields, then for each chunk how many spheres it kept, and for
// each sphere of the cloud room for its normal (and with --shell its centre).
class SharedJob {
public:
    SharedJob(std::size_t chunks, std::size_t points, bool shell)
        : memory_(sizeof(KxrunSurfaceJob) + chunks * sizeof(std::size_t) +
                  points * sizeof(KtVector) * (shell ? 2 : 1))
    {
        job_ = new (memory_.data()) KxrunSurfaceJob{};
        auto* counts = reinterpret_cast<std::size_t*>(job_ + 1);
        auto* normals = reinterpret_cast<KtVector*>(counts + chunks);
        if (chunks > 0) {
            job_->kept_counts = counts;
            job_->normals = normals;
            job_->kept_points = shell ? normals + points : nullptr;
        }
    }

    KxrunSurfaceJob& job() { return *job_; }

private:
    SharedMemory memory_;
    KxrunSurfaceJob* job_ = nullptr;
};

class ModuleStage : public SurfaceStage {
public:
    ModuleStage(const Options& o, const RunDescription& run, std::string module)
        : voxel_(o.voxel),
          shell_(o.shell),
          smooth_(smoothingPasses(o)),
          adaptivity_(meshAdaptivity(o)),
          min_part_(minPartVoxels(o)),
          obj_z_up_(o.z_up),
          record_(formatRunRecord(run.record)),
          module_(std::move(module))
    {
    }

    void add(const PointBlock& chunk) override
    {
        chunks_.push_back({chunk.points, chunk.count, chunk.radius});
        cloud_.push_back(chunk);
    }

    bool keepsChunks() const override { return true; }

    void finish(const std::vector<WriterPtr>& writers, RunSummary& summary,
                const std::function<void(int, int)>& on_progress) override
    {
        const std::vector<KxrunSurfaceOutput> outputs = moduleOutputs(writers);
        std::vector<const char*> lines;
        for (const std::string& line : record_)
            lines.push_back(line.c_str());
        const bool points = anyTakesPoints(writers);
        shared_ = std::make_unique<SharedJob>(points ? chunks_.size() : 0,
                                              points ? pointCount(cloud_) : 0, shell_);
        KxrunSurfaceJob& job = shared_->job();
        describe(job);
        job.record_lines = lines.data();
        job.record_line_count = lines.size();
        job.outputs = outputs.data();
        job.output_count = outputs.size();
        runInChild(job, module_, on_progress);
        if (points)
            handOn(writers, job);
        if (shell_)
            summary.shell_kept = job.kept;
        if (job.looked_for_parts != 0)
            summary.parts_dropped = std::pair{job.parts_dropped, job.parts_found};
    }

private:
    void describe(KxrunSurfaceJob& job) const
    {
        job.chunks = chunks_.data();
        job.chunk_count = chunks_.size();
        job.voxel = voxel_;
        job.shell = shell_ ? 1 : 0;
        job.smooth = smooth_;
        job.adaptivity = adaptivity_;
        job.min_part = min_part_;
        job.obj_z_up = obj_z_up_ ? 1 : 0;
    }

    // Gives the writers of points every chunk in order as the child left
    // it: with --shell only the spheres kept, and each with its normal.
    void handOn(const std::vector<WriterPtr>& writers, const KxrunSurfaceJob& job) const
    {
        std::string error;
        std::size_t at = 0;
        for (std::size_t i = 0; i < cloud_.size(); ++i) {
            PointBlock block = cloud_[i];
            block.count = job.kept_counts[i];
            block.normals = job.normals + at;
            if (job.kept_points != nullptr)
                block.points = job.kept_points + at;
            at += cloud_[i].count;
            for (const WriterPtr& w : writers) {
                if (w->takesPoints() && block.count > 0 && !w->add(block, error))
                    throw RunFailure(kExitRuntime, error);
            }
        }
    }

    const float voxel_;
    const bool shell_;
    const int smooth_;
    const float adaptivity_;
    const float min_part_;
    const bool obj_z_up_;
    const std::vector<std::string> record_;
    const std::string module_;
    std::vector<KxrunSurfaceChunk> chunks_;
    PointCloud cloud_;
    // The blocks given to the writers point into it: it lives with the stage.
    std::unique_ptr<SharedJob> shared_;
};

}  // namespace

std::unique_ptr<SurfaceStage> makeSurfaceStage(const Options& o, const RunDescription& run)
{
    if (!buildsSurface(o))
        return nullptr;
    // Checked before anything is expanded or written, so a missing module
    // costs nothing but this line.
    std::string module = surfaceModulePath();
    if (access(module.c_str(), R_OK) != 0) {
        throw RunFailure(kExitRuntime,
                         "the surface outputs need kxrun's surface module, which is not "
                         "installed: cannot read " +
                             module);
    }
    return std::make_unique<ModuleStage>(o, run, std::move(module));
}

}  // namespace kxrun
