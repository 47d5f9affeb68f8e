// One output of a run, whatever its format.
//
// A run opens every output before it expands anything (so an unwritable
// path fails at once), hands each writer the chunks in chunk order, asks
// every writer to finish, and only when all of them finished puts any file
// under its name: a run that fails anywhere leaves every target as it was.
#pragma once

#include "base/point_block.hpp"
#include "core/run_record.hpp"
#include "io/atomic_file.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kxrun {

// The surface of the run's spheres, whole and slab by slab, defined only
// where kxrun is built with OpenVDB (writers/surface_data.hpp); writers of
// other formats never see them.
struct SurfaceData;
struct SurfacePart;
struct Image;

// What the outputs are told about the run before the first chunk.
struct RunDescription {
    // The producer, the node type and every parameter with the value it is
    // expanded with (no view or frame: a preview adds its own). Formats
    // that keep comments keep its lines.
    RunRecord record;
    // A --part run's part line, a comment of its own after the record's
    // lines: not part of the run, so the record (and a whole run's bytes)
    // stay as they are. None for a whole run.
    std::optional<std::string> part;
};

// Choices of the command line that shape an output's content.
struct OutputSettings {
    int width = 1024;  // picture size
    int height = 1024;
    std::string radius_name = "radius";   // the PLY property holding each radius
    bool normals = false;                 // the run builds a surface: points carry normals
    bool obj_z_up = false;                // the OBJ keeps the scene's z up (else y is up)
    std::size_t html_points = 2'000'000;  // the viewer page's point budget
    bool html_points_given = false;       // --html-points was on the command line
    int fps = 24;                         // a movie's frames a second
};

class Writer {
public:
    virtual ~Writer() = default;

    // Creates the temporary file beside the target. False, with a one-line
    // reason naming the target, when it cannot be written.
    virtual bool begin(const RunDescription& run, std::string& error) = 0;

    // Each chunk that has points, in chunk order. The points stay valid
    // until finish() only if keepsChunks() says the writer needs them.
    virtual bool add(const PointBlock& chunk, std::string& error) = 0;

    // The same for points that `owner` holds: a writer that goes on reading
    // them after it returned keeps a copy of `owner` until it is done.
    virtual bool addShared(const PointBlock& chunk, const std::shared_ptr<const void>& owner,
                           std::string& error)
    {
        (void)owner;
        return add(chunk, error);
    }

    // Every chunk was given: completes the temporary file. The target is
    // still untouched.
    virtual bool finish(std::string& error) = 0;

    // One picture of the preview, for an output that shows the pictures
    // of a run (a movie), in the order they were drawn.
    virtual bool addPicture(const Image&, std::string&) { return true; }

    // Puts the finished file under the target's name.
    bool commit(std::string& error) { return place(error) && (settle(), true); }

    // The same in two steps, for outputs put in place together: keeping the old one
    // aside until settle(); restore() puts the old one back (see AtomicFile).
    // A writer without a file of its own (a picture only for a movie) has
    // nothing to place.
    virtual bool place(std::string& error) { return file_.place(error); }
    void restore() { file_.restore(); }
    void settle() { file_.settle(); }

    // Removes the temporary file; the target stays as it was.
    void abandon() { file_.discard(); }

    // True when the writer reads the chunks' points again in finish().
    virtual bool keepsChunks() const { return false; }

    // True when the writer reads the surface. Once the last chunk was
    // expanded, it is given the surface's parts in order along x when
    // needsMesh(), and then the whole level set when needsLevelSet(). The
    // chunks reach add() while the parts are made: every chunk whose points
    // lie in the parts given so far.
    virtual bool needsSurface() const { return needsMesh() || needsLevelSet(); }
    virtual bool needsMesh() const { return false; }
    virtual bool needsLevelSet() const { return false; }
    virtual bool addSurfacePart(const SurfacePart&, std::string&) { return true; }
    virtual bool addSurface(const SurfaceData&, std::string&) { return true; }

    // False for a writer of the surface alone, which add() is never called for.
    virtual bool takesPoints() const { return true; }

    // For an output the surface module writes (.vdb, .obj, .stl, .glb,
    // .mesh.ply): its extension, by which the module picks the writer that
    // fills the open temporary file (stream()) while the surface is built.
    // Null for a writer that writes its own file.
    virtual const char* moduleFormat() const { return nullptr; }

    // The open temporary file, or the one writeInto() gave.
    std::FILE* stream() { return borrowed_ != nullptr ? borrowed_ : file_.stream(); }

    // Writes into `stream`, a temporary another part of the run opened and
    // commits, rather than into a file of its own: begin() opens nothing,
    // and place() must not be called.
    void writeInto(std::FILE* stream) { borrowed_ = stream; }

    // A short name for the summary line ("PLY", "preview").
    virtual const char* label() const = 0;

    // Once finished: a warning for the user about what was written (one
    // line, starting "warning: "), or empty.
    virtual std::string notice() const { return {}; }

    const std::string& target() const { return target_; }

protected:
    explicit Writer(std::string target) : target_(std::move(target)) {}
    bool openFile(std::string& error) { return borrowed_ != nullptr || file_.open(target_, error); }
    AtomicFile& file() { return file_; }

private:
    std::string target_;
    AtomicFile file_;
    std::FILE* borrowed_ = nullptr;
};

using WriterPtr = std::unique_ptr<Writer>;

}  // namespace kxrun
