// The surface module's one entry: the C table of surface_module.h over the
// surface stage and the writers of the surface. Nothing escapes it but a
// status and a line.
#include "core/run_record.hpp"
#include "level_set_stage.hpp"
#include "pipeline/surface_module.h"
#include "writers/surface_writers.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kxrun::WriterPtr;

using MakeWriter = WriterPtr (*)(const std::string&, const kxrun::OutputSettings&);

struct ModuleFormat {
    const char* extension;
    MakeWriter make;
};

// The outputs the module writes, by the extension kxrun's table of formats
// gives them.
constexpr ModuleFormat kFormats[] = {
    {".vdb", kxrun::makeVdbWriter},          {".obj", kxrun::makeObjWriter},
    {".stl", kxrun::makeStlWriter},          {".glb", kxrun::makeGlbWriter},
    {".mesh.ply", kxrun::makeMeshPlyWriter},
};

// The match is exact and case-sensitive, so .ply does not find .mesh.ply. The extension must not
// be null, which writes() tests before calling.
MakeWriter writerFor(const char* extension)
{
    for (const ModuleFormat& f : kFormats) {
        if (std::strcmp(f.extension, extension) == 0)
            return f.make;
    }
    return nullptr;
}

void setError(KxrunSurfaceJob& job, const char* text) noexcept
{
    std::snprintf(job.error, sizeof job.error, "%s", text);
}

int writes(const char* extension) noexcept
{
    return extension != nullptr && writerFor(extension) != nullptr ? 1 : 0;
}

// Each output's writer, writing into the temporary kxrun opened for it.
std::vector<WriterPtr> openWriters(const KxrunSurfaceJob& c)
{
    kxrun::OutputSettings settings;
    settings.normals = true;
    settings.obj_z_up = c.obj_z_up != 0;
    kxrun::RunDescription run;
    std::vector<std::string> lines(c.record_lines, c.record_lines + c.record_line_count);
    run.record = kxrun::parseRunRecord(lines);
    std::vector<WriterPtr> writers;
    std::string error;
    for (std::size_t i = 0; i < c.output_count; ++i) {
        const KxrunSurfaceOutput& o = c.outputs[i];
        const MakeWriter make = writerFor(o.extension);
        if (make == nullptr)
            throw std::invalid_argument(std::string("the surface module writes no ") + o.extension +
                                        " files");
        writers.push_back(make(o.target, settings));
        // Set before begin, since begin is where a writer such as the mesh PLY one opens its
        // output.
        writers.back()->writeInto(o.file);
        if (!writers.back()->begin(run, error))
            throw std::runtime_error(error);
    }
    return writers;
}

// Where kxrun asked for them: each chunk as the writers of points would
// get it, at its first point's offset in the cloud.
kxrun::ChunkHandedOn handBack(KxrunSurfaceJob& c, const std::vector<std::size_t>& offsets)
{
    // Null kept_counts means the caller wants nothing back; otherwise normals must be there too,
    // while kept_points stays optional.
    if (c.kept_counts == nullptr)
        return {};
    // Holds the job and the offsets by reference, so both must outlive the stage that calls it; in
    // runJob they do.
    return [&c, &offsets](std::size_t index, const kxrun::PointBlock& block) {
        // Each chunk owns the range its original count takes, so one that kept fewer points leaves
        // a gap. Counts 5, 3 and 4 start at 0, 5 and 8; if the second keeps two, they fill 5 and 6
        // and slot 7 is untouched.
        const std::size_t at = offsets[index];
        c.kept_counts[index] = block.count;
        std::memcpy(c.normals + at, block.normals, block.count * sizeof(KtVector));
        if (c.kept_points != nullptr)
            std::memcpy(c.kept_points + at, block.points, block.count * sizeof(KtVector));
    };
}

// Failures leave as exceptions for run() to turn into a status, and the result counts are set only
// once all the writers have finished.
void runJob(KxrunSurfaceJob& c)
{
    std::vector<WriterPtr> writers = openWriters(c);
    kxrun::LevelSetSettings settings;
    settings.voxel = c.voxel;
    settings.shell = c.shell != 0;
    settings.smooth = c.smooth;
    settings.adaptivity = c.adaptivity;
    settings.min_part = c.min_part;
    std::vector<std::size_t> offsets;
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.chunk_count; ++i) {
        offsets.push_back(at);
        at += c.chunks[i].count;
    }
    const std::unique_ptr<kxrun::SurfaceStage> stage =
        kxrun::makeLevelSetStage(settings, handBack(c, offsets));
    for (std::size_t i = 0; i < c.chunk_count; ++i) {
        kxrun::PointBlock b;
        b.points = c.chunks[i].points;
        b.count = c.chunks[i].count;
        b.radius = c.chunks[i].radius;
        stage->add(b);
    }
    kxrun::RunSummary summary;
    stage->finish(writers, summary, [&c](int done, int total) {
        if (c.progress != nullptr)
            c.progress(c.progress_context, done, total);
    });
    std::string error;
    // Comes after the stage's finish, because a writer may hold its output back until now, as the
    // mesh PLY one does.
    for (const WriterPtr& w : writers) {
        if (!w->finish(error))
            throw std::runtime_error(error);
    }
    c.kept = summary.shell_kept.value_or(0);
    // Tells a search that dropped nothing from no search at all, as parts_dropped is 0 in both
    // cases.
    c.looked_for_parts = summary.parts_dropped.has_value() ? 1 : 0;
    c.parts_dropped = summary.parts_dropped ? summary.parts_dropped->first : 0;
    c.parts_found = summary.parts_dropped ? summary.parts_dropped->second : 0;
}

// Returns 0 on success and 1 on failure. As it is noexcept, an exception that got past the
// handlers would end the process.
int run(KxrunSurfaceJob* c) noexcept
{
    if (c == nullptr)
        return 1;
    c->error[0] = '\0';
    c->out_of_memory = 0;
    try {
        runJob(*c);
        return 0;
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base, so that the caller can tell a lack of memory
        // from other failures.
        c->out_of_memory = 1;
        setError(*c, "out of memory");
    } catch (const std::exception& e) {
        setError(*c, e.what());
    } catch (...) {
        setError(*c, "the surface failed for a reason it did not name");
    }
    return 1;
}

constexpr KxrunSurfaceModule kModule = {KXRUN_SURFACE_ABI, writes, run};

}  // namespace

extern "C" __attribute__((visibility("default"))) const KxrunSurfaceModule*
kxrun_surface_module(int abi) noexcept
{
    // A caller built for another ABI number gets null rather than a table it might misread. The
    // table is static, so the pointer holds as long as the module stays loaded.
    return abi == KXRUN_SURFACE_ABI ? &kModule : nullptr;
}
