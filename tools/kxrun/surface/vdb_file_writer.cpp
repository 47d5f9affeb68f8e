#include "surface_data.hpp"
#include "vdb_encode.hpp"
#include "writers/surface_writers.hpp"

#include <cerrno>
#include <cstring>

namespace kxrun {
namespace {

// The points grid is built from the whole cloud at once, so the writer
// keeps the blocks it is given and writes the file at the end.
class VdbWriter : public Writer {
public:
    explicit VdbWriter(const std::string& path) : Writer(path) {}

    bool begin(const RunDescription&, std::string& error) override { return openFile(error); }
    bool needsLevelSet() const override { return true; }
    bool keepsChunks() const override { return true; }

    bool addSurface(const SurfaceData& surface, std::string&) override
    {
        grid_ = surface.grid;
        return true;
    }

    bool add(const PointBlock& chunk, std::string&) override
    {
        cloud_.push_back(chunk);
        return true;
    }

    bool finish(std::string& error) override
    {
        std::vector<openvdb::Vec3f> normals;
        normals.reserve(pointCount(cloud_));
        for (const PointBlock& b : cloud_) {
            for (std::size_t i = 0; b.normals != nullptr && i < b.count; ++i)
                normals.emplace_back(b.normals[i].x, b.normals[i].y, b.normals[i].z);
        }
        if (normals.size() != pointCount(cloud_))
            normals.clear();  // a block without normals: none at all rather than misplaced ones
        std::string why;
        if (!surface::writeVdb(stream(), *grid_, cloud_, normals, why)) {
            error = "cannot write " + target() + ": " + why;
            return false;
        }
        if (std::fflush(stream()) != 0) {
            error = "cannot write " + target() + ": " + std::strerror(errno != 0 ? errno : EIO);
            return false;
        }
        return true;
    }

    const char* label() const override { return "VDB"; }

private:
    openvdb::FloatGrid::ConstPtr grid_;
    PointCloud cloud_;
};

}  // namespace

WriterPtr makeVdbWriter(const std::string& path, const OutputSettings&)
{
    return std::make_unique<VdbWriter>(path);
}

}  // namespace kxrun
