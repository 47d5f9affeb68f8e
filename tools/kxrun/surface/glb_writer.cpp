// The .glb output: the surface's mesh and the spheres in one binary glTF
// file. glTF states every array's length and bounds before the data, so
// both are gathered here and the file is written at the end.
#include "core/run_record.hpp"
#include "mesh_colours.hpp"
#include "mesh_join.hpp"
#include "surface_data.hpp"
#include "writers/glb_file.hpp"
#include "writers/surface_writers.hpp"

#include <cerrno>
#include <cstring>
#include <memory>

namespace kxrun {
namespace {

// The scene is z up; glTF is y up: x stays, y becomes -z, z becomes y.
void appendTurned(std::vector<float>& out, float x, float y, float z)
{
    out.push_back(x);
    out.push_back(z);
    out.push_back(-y);
}

// Unit normals at the vertices: the sum of the faces' normals weighted by
// their areas, summed in the triangles' order so the result is the same on
// any machine. A vertex whose faces have no area points up.
std::vector<float> vertexNormals(const surface::Mesh& mesh)
{
    std::vector<openvdb::Vec3d> sum(mesh.vertices.size(), openvdb::Vec3d(0.0));
    for (const openvdb::Vec3I& t : mesh.triangles) {
        const openvdb::Vec3d a(mesh.vertices[t[0]]), b(mesh.vertices[t[1]]), c(mesh.vertices[t[2]]);
        const openvdb::Vec3d n = (b - a).cross(c - a);
        for (int i = 0; i < 3; ++i)
            sum[t[i]] += n;
    }
    std::vector<float> out;
    out.reserve(3 * sum.size());
    for (const openvdb::Vec3d& s : sum) {
        const double length = s.length();
        const openvdb::Vec3f n =
            length > 0.0 ? openvdb::Vec3f(s / length) : openvdb::Vec3f(0.0f, 0.0f, 1.0f);
        appendTurned(out, n.x(), n.y(), n.z());
    }
    return out;
}

class GlbWriter : public Writer {
public:
    explicit GlbWriter(const std::string& path) : Writer(path) {}

    bool begin(const RunDescription& run, std::string& error) override
    {
        content_.generator = "kxrun " KXRUN_VERSION;
        content_.notes = formatRunRecord(run.record);
        return openFile(error);
    }

    // The points are copied: their colours need the whole cloud.
    bool add(const PointBlock& chunk, std::string&) override
    {
        points_.emplace_back(chunk.points, chunk.points + chunk.count);
        radii_.push_back(chunk.radius);
        return true;
    }

    bool needsMesh() const override { return true; }

    bool addSurfacePart(const SurfacePart& part, std::string& error) override
    {
        const surface::Mesh& mesh = part.slab.mesh;
        const std::vector<std::uint32_t>& index = joiner_.add(mesh, part.voxel, part.slab.x0);
        if (!joiner_.fits()) {
            error = "cannot write " + target() +
                    ": the mesh has more vertices than 32-bit "
                    "indices reach";
            return false;
        }
        // The colours of the vertices new to the whole, in its order.
        const std::vector<float> rgb = linearVertexColours(mesh, part.colouring);
        for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
            if (index[i] * std::size_t(3) == content_.mesh_colours.size())
                content_.mesh_colours.insert(content_.mesh_colours.end(), &rgb[3 * i],
                                             &rgb[3 * i] + 3);
        }
        return true;
    }

    bool finish(std::string& error) override
    {
        fillMesh();
        fillPoints();
        errno = 0;
        std::string reason;
        if (writeGlb(stream(), content_, reason) && std::fflush(stream()) == 0)
            return true;
        error = "cannot write " + target() + ": " +
                (!reason.empty() ? reason : std::strerror(errno != 0 ? errno : EIO));
        return false;
    }

    const char* label() const override { return "glTF"; }

private:
    void fillMesh()
    {
        const surface::Mesh& mesh = joiner_.mesh();
        content_.mesh_normals = vertexNormals(mesh);
        content_.mesh_positions.reserve(3 * mesh.vertices.size());
        for (const openvdb::Vec3s& v : mesh.vertices)
            appendTurned(content_.mesh_positions, v.x(), v.y(), v.z());
        content_.mesh_indices.reserve(3 * mesh.triangles.size());
        for (const openvdb::Vec3I& t : mesh.triangles)
            content_.mesh_indices.insert(content_.mesh_indices.end(), {t[0], t[1], t[2]});
        joiner_.mesh() = {};
    }

    void fillPoints()
    {
        PointCloud cloud;
        for (std::size_t b = 0; b < points_.size(); ++b)
            cloud.push_back(PointBlock{points_[b].data(), points_[b].size(), radii_[b], nullptr});
        const CloudColouring colouring = colouringOf(cloud);
        for (std::size_t b = 0; b < points_.size(); ++b) {
            for (const KtVector& p : points_[b]) {
                appendTurned(content_.point_positions, p.x, p.y, p.z);
                const LinearRgb c =
                    rampColour(colouring.ramp.tint(distanceFrom(p, colouring.centre)));
                content_.point_colours.insert(content_.point_colours.end(), {c.r, c.g, c.b});
                content_.point_radii.push_back(radii_[b]);
            }
            points_[b] = {};
        }
    }

    GlbContent content_;
    surface::MeshJoiner joiner_;
    std::vector<std::vector<KtVector>> points_;
    std::vector<float> radii_;
};

}  // namespace

WriterPtr makeGlbWriter(const std::string& path, const OutputSettings&)
{
    return std::make_unique<GlbWriter>(path);
}

}  // namespace kxrun
