/*
 * Writes the surface to a mesh file as its slabs arrive, as OBJ with vertex colours or as STL. The
 * shared base opens the file, passes each slab to the format's own stream encoder and turns any
 * failure into one error message. The encoders exist only once begin() has opened the file, so it
 * must succeed before any part is added, and finish() comes last.
 */
#include "mesh_colours.hpp"
#include "mesh_encode.hpp"
#include "surface_data.hpp"
#include "writers/surface_writers.hpp"

#include <cerrno>
#include <cstring>
#include <memory>

namespace kxrun {
namespace {

// The mesh arrives slab by slab and is written as it comes; the points never
// reach this writer.
class MeshWriter : public Writer {
public:
    MeshWriter(const std::string& path, const char* label) : Writer(path), label_(label) {}

    bool begin(const RunDescription&, std::string& error) override
    {
        return openFile(error) && (started(error) || failed(error));
    }
    bool add(const PointBlock&, std::string&) override { return true; }
    bool needsMesh() const override { return true; }
    bool takesPoints() const override { return false; }

    bool addSurfacePart(const SurfacePart& part, std::string& error) override
    {
        // Cleared so that failed() cannot report an error left by some earlier call.
        errno = 0;
        return addPart(part) || failed(error);
    }

    bool finish(std::string& error) override
    {
        errno = 0;
        // Text still held by stdio may meet a full disk only here, so the flush counts towards
        // success.
        return (finished() && std::fflush(stream()) == 0) || failed(error);
    }

    const char* label() const override { return label_; }

protected:
    virtual bool started(std::string& error) = 0;
    virtual bool addPart(const SurfacePart& part) = 0;
    virtual bool finished() = 0;

    // Returns false every time, so callers can chain it with ||. A set reason_ goes before errno,
    // and an errno of 0 is reported as a plain I/O error.
    bool failed(std::string& error)
    {
        error = "cannot write " + target() + ": " +
                (!reason_.empty() ? reason_ : std::strerror(errno != 0 ? errno : EIO));
        return false;
    }

    std::string reason_;  // a failure that is not the system's

private:
    const char* label_;
};

class ObjWriter : public MeshWriter {
public:
    ObjWriter(const std::string& path, bool y_up) : MeshWriter(path, "OBJ"), y_up_(y_up) {}

private:
    bool started(std::string&) override
    {
        obj_ = std::make_unique<surface::ObjStream>(stream(), surface::ObjStyle{y_up_, true});
        return true;
    }
    bool addPart(const SurfacePart& part) override
    {
        // The slab's x0 and voxel size let the stream recognise the vertices it shares with the
        // slab before.
        return obj_->add(part.slab.mesh, part.voxel, part.slab.x0,
                         vertexColours(part.slab.mesh, part.colouring));
    }
    // Each add() has already flushed the encoder's own buffer, which leaves only the stdio flush
    // to the base.
    bool finished() override { return true; }

    const bool y_up_;
    std::unique_ptr<surface::ObjStream> obj_;
};

class StlWriter : public MeshWriter {
public:
    explicit StlWriter(const std::string& path) : MeshWriter(path, "STL") {}

private:
    bool started(std::string&) override
    {
        stl_ = std::make_unique<surface::StlStream>(stream());
        // No count is known yet, so the header says 0 until finish() seeks back to it.
        return stl_->begin();
    }
    bool addPart(const SurfacePart& part) override { return stl_->add(part.slab.mesh); }
    bool finished() override
    {
        // Tested ahead of the stream's own check, which fails without setting errno and would be
        // reported as an I/O error.
        if (stl_->facets() > 0xffffffffu) {
            // An STL counts its facets in 32 bits.
            reason_ = std::to_string(stl_->facets()) + " triangles are too many";
            return false;
        }
        return stl_->finish();
    }

    std::unique_ptr<surface::StlStream> stl_;
};

}  // namespace

WriterPtr makeObjWriter(const std::string& path, const OutputSettings& settings)
{
    return std::make_unique<ObjWriter>(path, !settings.obj_z_up);
}

WriterPtr makeStlWriter(const std::string& path, const OutputSettings&)
{
    return std::make_unique<StlWriter>(path);
}

}  // namespace kxrun
