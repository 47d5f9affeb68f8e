#include "mesh_writers.hpp"
#include "writers/surface_data.hpp"
#include "writers/surface_writers.hpp"

#include <cerrno>
#include <cstring>

namespace kxrun {
namespace {

// The mesh is written whole once the surface is given; the points never
// reach this writer.
class MeshWriter : public Writer {
public:
    using Encode = bool (*)(std::FILE*, const surface::Mesh&);

    MeshWriter(const std::string& path, Encode encode, const char* label)
        : Writer(path), encode_(encode), label_(label)
    {
    }

    bool begin(const RunDescription&, std::string& error) override { return openFile(error); }
    bool add(const PointBlock&, std::string&) override { return true; }
    bool needsSurface() const override { return true; }
    bool takesPoints() const override { return false; }

    bool addSurface(const SurfaceData& surface, std::string& error) override
    {
        const surface::Mesh& mesh = surface.mesh();
        errno = 0;
        if (encode_(file().stream(), mesh) && std::fflush(file().stream()) == 0)
            return true;
        // writeStl refuses a mesh whose facets do not fit its 32-bit count
        // before it writes anything, leaving errno alone.
        error = "cannot write " + target() + ": " +
                (errno != 0 ? std::strerror(errno)
                            : std::to_string(mesh.triangles.size()) + " triangles are too many");
        return false;
    }

    bool finish(std::string&) override { return true; }
    const char* label() const override { return label_; }

private:
    Encode encode_;
    const char* label_;
};

}  // namespace

WriterPtr makeObjWriter(const std::string& path, const OutputSettings&)
{
    return std::make_unique<MeshWriter>(path, surface::writeObj, "OBJ");
}

WriterPtr makeStlWriter(const std::string& path, const OutputSettings&)
{
    return std::make_unique<MeshWriter>(path, surface::writeStl, "STL");
}

}  // namespace kxrun
