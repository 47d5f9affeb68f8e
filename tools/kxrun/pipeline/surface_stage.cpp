// The surface stage of a build that has the surface module. The module and
// the libraries it brings are opened only here, in a contained child (see
// contained_worker.hpp), once the last chunk is in: a run that builds no
// surface never maps them, and a failure inside them ends the child, never
// the run. The child stays for the later frames of a sequence, so the
// module is opened once per process. Each job reaches it in memory both
// map (inherited by a child started for it, else in a file sent to it),
// with the temporary files this process opened for the module's outputs
// (which it commits with the rest); the child writes those, and leaves the
// chunks as the writers of points get them (the spheres kept, their
// normals) in the job's memory, from which those writers get them
// afterwards.
#include "pipeline/surface_stage.hpp"

#include "cli/surface_options.hpp"
#include "pipeline/stages.hpp"
#include "pipeline/surface_module.h"
#include "platform/contained_worker.hpp"
#include "platform/platform.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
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

bool anyTakesPoints(const std::vector<WriterPtr>& writers)
{
    for (const WriterPtr& w : writers) {
        if (w->takesPoints())
            return true;
    }
    return false;
}

// A surface job as it travels to the surface child, in memory both map:
// the job's fields, then what its pointers point to, by offset, as the
// child's mapping may lie elsewhere.
struct TravellingJob {
    KxrunSurfaceJob job;
    std::size_t chunks_at = 0;  // KxrunSurfaceChunk[chunk_count]
    std::size_t points_at = 0;  // the cloud's points, when they travel
    std::size_t text_at = 0;    // record lines, then each output's extension and target
    std::size_t text_bytes = 0;
    std::size_t counts_at = 0;  // what the child leaves: 0 when the writers of points need none
    std::size_t normals_at = 0;
    std::size_t kept_points_at = 0;  // 0 without --shell
    int points_shared = 0;           // 1: the chunks' points are where they are in this process
};

// Room for a job that both processes map: in a file of its own, which
// travels to a child that is already there; or, for a child about to be
// started, in anonymous memory that child inherits (no file, so no file
// size limit applies to it). Null when it cannot be made.
class JobMemory {
public:
    static std::unique_ptr<JobMemory> inFile(std::size_t bytes)
    {
        auto m = std::unique_ptr<JobMemory>(new JobMemory(bytes));
#if defined(__linux__)
        m->fd_ = memfd_create("kxrun-surface-job", MFD_CLOEXEC);
#else
        std::FILE* f = std::tmpfile();
        m->fd_ = f != nullptr ? dup(fileno(f)) : -1;
        if (f != nullptr)
            std::fclose(f);
#endif
        if (m->fd_ < 0 || ftruncate(m->fd_, static_cast<off_t>(bytes)) != 0)
            return nullptr;
        return m->map(MAP_SHARED) ? std::move(m) : nullptr;
    }

    static std::unique_ptr<JobMemory> inherited(std::size_t bytes)
    {
        auto m = std::unique_ptr<JobMemory>(new JobMemory(bytes));
        return m->map(MAP_SHARED | MAP_ANONYMOUS) ? std::move(m) : nullptr;
    }

    ~JobMemory()
    {
        if (data_ != nullptr)
            munmap(data_, bytes_);
        if (fd_ >= 0)
            close(fd_);
    }
    JobMemory(const JobMemory&) = delete;
    JobMemory& operator=(const JobMemory&) = delete;

    char* data() const
    {
        return static_cast<char*>(data_);
    }
    std::size_t size() const
    {
        return bytes_;
    }
    int fd() const
    {
        return fd_;
    }  // -1 for inherited memory

private:
    explicit JobMemory(std::size_t bytes) : bytes_(bytes) {}

    bool map(int flags)
    {
        data_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, flags, fd_, 0);
        if (data_ == MAP_FAILED)
            data_ = nullptr;
        return data_ != nullptr;
    }

    std::size_t bytes_;
    int fd_ = -1;
    void* data_ = nullptr;
};

// How a job reaches the child: in the memory it inherited (its first), or
// in the file the first descriptor holds.
constexpr unsigned char kInheritedJob = 1;
constexpr unsigned char kJobInFile = 0;

// The memory the newest child inherited its first job in, as the child
// sees it (set before it is started).
char* g_inherited_job = nullptr;
std::size_t g_inherited_bytes = 0;

template <typename T>
T* at(char* base, std::size_t offset)
{
    return offset != 0 ? reinterpret_cast<T*>(base + offset) : nullptr;
}

// The outputs' files as the child's own streams, in the order of the
// outputs (`fds` from `first` on); null where one cannot be made.
std::vector<std::FILE*> childStreams(const std::vector<int>& fds, std::size_t first,
                                     std::size_t count)
{
    std::vector<std::FILE*> files;
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = first + i < fds.size() ? dup(fds[first + i]) : -1;
        std::FILE* f = fd >= 0 ? fdopen(fd, "r+b") : nullptr;
        if (f == nullptr && fd >= 0)
            close(fd);
        files.push_back(f);
    }
    return files;
}

// In the surface child: the module opened once for every job it runs.
const KxrunSurfaceModule* childModule(const std::string& path, KxrunSurfaceJob& job)
{
    static const KxrunSurfaceModule* module = nullptr;
    if (module == nullptr)
        module = openSurfaceModule(path, job);
    return module;
}

// In the surface child: where the job lies, and its size; null when its
// file cannot be mapped.
char* mapJob(bool in_file, const std::vector<int>& fds, std::size_t& bytes)
{
    bytes = g_inherited_bytes;
    if (!in_file)
        return g_inherited_job;
    struct stat st {};
    if (fds.empty() || fstat(fds[0], &st) != 0)
        return nullptr;
    bytes = static_cast<std::size_t>(st.st_size);
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fds[0], 0);
    return map != MAP_FAILED ? static_cast<char*>(map) : nullptr;
}

// In the surface child: the job's pointers into the child's view of its
// memory, the texts' among them (the record's lines, then an extension and
// a target for each output, each ended by a NUL), into `texts`.
KxrunSurfaceJob& bindJob(char* base, std::vector<const char*>& texts)
{
    auto& t = *reinterpret_cast<TravellingJob*>(base);
    KxrunSurfaceJob& job = t.job;
    auto* chunks = at<KxrunSurfaceChunk>(base, t.chunks_at);
    if (t.points_shared == 0) {
        std::size_t offset = t.points_at;
        for (std::size_t i = 0; i < job.chunk_count; ++i) {
            chunks[i].points = reinterpret_cast<const KtVector*>(base + offset);
            offset += chunks[i].count * sizeof(KtVector);
        }
    }
    job.chunks = chunks;
    for (std::size_t i = 0; i < t.text_bytes; i += std::strlen(base + t.text_at + i) + 1)
        texts.push_back(base + t.text_at + i);
    job.record_lines = texts.data();
    job.kept_counts = at<std::size_t>(base, t.counts_at);
    job.normals = at<KtVector>(base, t.normals_at);
    job.kept_points = at<KtVector>(base, t.kept_points_at);
    return job;
}

// In the surface child: the job of `kind`, its outputs the descriptors
// after the job's own file, if it has one. Its status as ContainedWorker
// takes it.
int runTravellingJob(unsigned char kind, const std::vector<int>& fds, const ChildProgress& progress,
                     const std::string& module)
{
    const bool in_file = kind == kJobInFile;
    std::size_t bytes = 0;
    char* base = mapJob(in_file, fds, bytes);
    if (base == nullptr)
        return kChildOutOfMemory;
    std::vector<const char*> texts;
    KxrunSurfaceJob& job = bindJob(base, texts);
    const std::vector<std::FILE*> files = childStreams(fds, in_file ? 1 : 0, job.output_count);
    std::vector<KxrunSurfaceOutput> outputs;
    for (std::size_t i = 0; i < job.output_count; ++i) {
        const char* const* pair = texts.data() + job.record_line_count + 2 * i;
        outputs.push_back({pair[0], pair[1], files[i]});
    }
    job.outputs = outputs.data();
    job.progress = [](void* context, int done, int total) {
        (*static_cast<const ChildProgress*>(context))(done, total);
    };
    job.progress_context = const_cast<ChildProgress*>(&progress);
    int status = 1;
    const KxrunSurfaceModule* m = childModule(module, job);
    bool opened = true;
    for (const KxrunSurfaceOutput& o : outputs)
        opened = opened && o.file != nullptr;
    if (!opened)
        setJobError(job, "cannot hand the outputs to the surface stage");
    else if (m != nullptr)
        status = m->run(&job) == 0 ? 0 : job.out_of_memory != 0 ? kChildOutOfMemory : 1;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i] != nullptr && std::fclose(files[i]) != 0 && status == 0) {
            setJobError(job, std::string("cannot write ") + outputs[i].target + ": " +
                                 std::strerror(errno));
            status = 1;
        }
    }
    if (in_file)
        munmap(base, bytes);
    return status;
}

// The child that builds the surfaces of this process's runs: started by the
// first, it opens the module once for every frame of a sequence. One whose
// job failed has ended; the next run starts another.
ContainedWorker* g_worker = nullptr;

// At the end of the process the child is told so and waited for: it holds
// copies of the descriptors this process had when it started it (an
// output's folder on a file system about to be unmounted, say).
void stopSurfaceWorker()
{
    delete g_worker;
    g_worker = nullptr;
}

// The child that served this process's last surface, if it is still there.
ContainedWorker* liveWorker()
{
    return g_worker != nullptr && g_worker->alive() ? g_worker : nullptr;
}

// A new child, whose first job lies in `first_job`; the last one, if any,
// is told to end.
ContainedWorker* startWorker(const std::string& module, const JobMemory& first_job)
{
    // Both ways the process ends: returning from main, or endProcess().
    static const bool stops_at_exit =
        (atProcessEnd(stopSurfaceWorker), std::atexit(stopSurfaceWorker) == 0);
    stopSurfaceWorker();
    if (!stops_at_exit)
        throw std::bad_alloc();
    g_inherited_job = first_job.data();
    g_inherited_bytes = first_job.size();
    ChildEnd end;
    auto made = std::make_unique<ContainedWorker>(
        [module](unsigned char kind, const std::vector<int>& fds, const ChildProgress& progress) {
            return runTravellingJob(kind, fds, progress, module);
        },
        end);
    if (!end.started)
        throw RunFailure(kExitRuntime, end.error);
    g_worker = made.release();
    return g_worker;
}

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
        // A child that served an earlier frame gets the job, with a copy of
        // the points, in a file; a new one sees the points where they are,
        // and the job in memory it inherits. A job file that cannot be made
        // (a file size limit, say) is no failure: a new child serves then.
        ContainedWorker* worker = liveWorker();
        if (worker != nullptr) {
            memory_ = JobMemory::inFile(layoutOf(writers, true).first);
            if (memory_ == nullptr)
                worker = nullptr;
        }
        const bool inherited = worker == nullptr;
        const std::pair<std::size_t, TravellingJob> layout = layoutOf(writers, !inherited);
        if (inherited) {
            memory_ = JobMemory::inherited(layout.first);
            if (memory_ == nullptr)
                throw std::bad_alloc();
        }
        fill(*memory_, layout.second, writers, !inherited);
        if (inherited)
            worker = startWorker(module_, *memory_);
        TravellingJob& t = *reinterpret_cast<TravellingJob*>(memory_->data());
        std::vector<int> fds;
        if (!inherited)
            fds.push_back(memory_->fd());
        for (const WriterPtr& w : writers) {
            if (w->moduleFormat() != nullptr)
                fds.push_back(fileno(w->stream()));
        }
        const ChildEnd end = worker->run(inherited ? kInheritedJob : kJobInFile, fds, on_progress);
        if (!end.started || !end.exited || end.status != 0) {
            const bool said = end.exited && end.status == 1 && t.job.error[0] != '\0';
            throw RunFailure(kExitRuntime, said ? std::string(t.job.error)
                                                : describeChildEnd(end, "the surface stage"));
        }
        if (t.counts_at != 0)
            handOn(writers, t);
        if (shell_)
            summary.shell_kept = t.job.kept;
        if (t.job.looked_for_parts != 0)
            summary.parts_dropped = std::pair{t.job.parts_dropped, t.job.parts_found};
    }

private:
    // The texts the child needs: the record's lines, then each output's
    // extension and target, each ended by a NUL; and how many outputs.
    std::pair<std::string, std::size_t> textsOf(const std::vector<WriterPtr>& writers) const
    {
        std::string text;
        std::size_t outputs = 0;
        for (const std::string& line : record_)
            text.append(line).push_back('\0');
        for (const WriterPtr& w : writers) {
            if (w->moduleFormat() != nullptr) {
                text.append(w->moduleFormat()).push_back('\0');
                text.append(w->target()).push_back('\0');
                ++outputs;
            }
        }
        return {text, outputs};
    }

    // Where each part of the job lies, and its size: the texts, the
    // chunks' points when `copy_points`, and room for what the child
    // leaves when a writer of points needs it.
    std::pair<std::size_t, TravellingJob> layoutOf(const std::vector<WriterPtr>& writers,
                                                   bool copy_points) const
    {
        const std::size_t n = pointCount(cloud_);
        const auto align = [](std::size_t b) { return (b + 15) / 16 * 16; };
        TravellingJob layout;
        std::size_t end = align(sizeof(TravellingJob));
        const auto take = [&](std::size_t bytes) {
            const std::size_t offset = end;
            end = align(end + bytes);
            return offset;
        };
        layout.chunks_at = take(chunks_.size() * sizeof(KxrunSurfaceChunk));
        layout.points_at = copy_points ? take(n * sizeof(KtVector)) : 0;
        layout.text_bytes = textsOf(writers).first.size();
        layout.text_at = take(layout.text_bytes);
        if (anyTakesPoints(writers)) {
            layout.counts_at = take(chunks_.size() * sizeof(std::size_t));
            layout.normals_at = take(n * sizeof(KtVector));
            layout.kept_points_at = shell_ ? take(n * sizeof(KtVector)) : 0;
        }
        layout.points_shared = copy_points ? 0 : 1;
        return {end + 1, layout};
    }

    void fill(const JobMemory& memory, const TravellingJob& layout,
              const std::vector<WriterPtr>& writers, bool copy_points) const
    {
        const std::pair<std::string, std::size_t> texts = textsOf(writers);
        char* base = memory.data();
        auto* t = new (base) TravellingJob(layout);
        describe(t->job);
        t->job.record_line_count = record_.size();
        t->job.output_count = texts.second;
        std::memcpy(base + t->chunks_at, chunks_.data(),
                    chunks_.size() * sizeof(KxrunSurfaceChunk));
        if (copy_points) {
            std::size_t offset = t->points_at;
            for (const PointBlock& b : cloud_) {
                std::memcpy(base + offset, b.points, b.count * sizeof(KtVector));
                offset += b.count * sizeof(KtVector);
            }
        }
        std::memcpy(base + t->text_at, texts.first.data(), texts.first.size());
    }

    void describe(KxrunSurfaceJob& job) const
    {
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
    void handOn(const std::vector<WriterPtr>& writers, const TravellingJob& t) const
    {
        char* base = memory_->data();
        const auto* counts = at<std::size_t>(base, t.counts_at);
        const auto* normals = at<KtVector>(base, t.normals_at);
        const auto* kept = at<KtVector>(base, t.kept_points_at);
        std::string error;
        std::size_t first = 0;
        for (std::size_t i = 0; i < cloud_.size(); ++i) {
            PointBlock block = cloud_[i];
            block.count = counts[i];
            block.normals = normals + first;
            if (kept != nullptr)
                block.points = kept + first;
            first += cloud_[i].count;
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
    std::unique_ptr<JobMemory> memory_;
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
