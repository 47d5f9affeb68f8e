// The .mesh.ply output: the surface's mesh as a binary PLY with a colour
// per vertex. PLY puts every vertex before the first face and states both
// counts in its header, so the slabs are put together and the file is
// written at the end.
#include "core/run_record.hpp"
#include "mesh_colours.hpp"
#include "mesh_join.hpp"
#include "surface_data.hpp"
#include "writers/surface_writers.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace kxrun {
namespace {

// Vertex records of 15 bytes: x y z as floats, then red green blue.
constexpr std::size_t kVertexBytes = 15;
// Face records of 13 bytes: the count 3 as a byte, then three indices.
constexpr std::size_t kFaceBytes = 13;

// Shifting the value gives the low byte first on a host of either byte order, as the header
// promises: 0x01020304 is stored as 04 03 02 01.
void putU32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xffu);
}

std::string header(const std::vector<std::string>& comments, std::size_t vertices,
                   std::size_t faces)
{
    std::string h = "ply\nformat binary_little_endian 1.0\n";
    for (const std::string& c : comments)
        h += "comment " + c + "\n";
    // These properties state the layout that write() packs by hand, so a change of order or type
    // here needs the same change there and in kVertexBytes or kFaceBytes.
    h += "element vertex " + std::to_string(vertices) +
         "\nproperty float x\nproperty float y\nproperty float z\n"
         "property uchar red\nproperty uchar green\nproperty uchar blue\n"
         "element face " +
         std::to_string(faces) + "\nproperty list uchar uint vertex_indices\nend_header\n";
    return h;
}

// Runs as begin, then addSurfacePart for each slab, then finish, and the mesh reaches the stream
// only in finish. colours_ runs parallel to the joined mesh's vertices, with one entry for each at
// the same index.
class MeshPlyWriter : public Writer {
public:
    explicit MeshPlyWriter(const std::string& path) : Writer(path) {}

    bool begin(const RunDescription& run, std::string& error) override
    {
        comments_ = formatRunRecord(run.record);
        return openFile(error);
    }
    bool add(const PointBlock&, std::string&) override { return true; }
    bool needsMesh() const override { return true; }
    bool takesPoints() const override { return false; }

    bool addSurfacePart(const SurfacePart& part, std::string& error) override
    {
        const surface::Mesh& mesh = part.slab.mesh;
        // The numbers live in the joiner and are overwritten by its next add. They are complete
        // only if fits() holds, since add stops partway when the indices run out.
        const std::vector<std::uint32_t>& index = joiner_.add(mesh, part.voxel, part.slab.x0);
        if (!joiner_.fits()) {
            error = "cannot write " + target() +
                    ": the mesh has more vertices than 32-bit indices reach";
            return false;
        }
        const surface::VertexColours rgb = vertexColours(mesh, part.colouring);
        for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
            // A new vertex gets the next free number, which equals the count of colours so far; a
            // seam vertex has a lower one and keeps the colour its first slab gave it. With 100
            // colours held, the indices 97, 100, 101 skip the first and append the other two.
            if (index[i] == colours_.size())
                colours_.push_back(rgb[i]);
        }
        return true;
    }

    bool finish(std::string& error) override
    {
        // Cleared so that an old errno is not reported; a failure that sets none is reported as
        // EIO. The fflush belongs to the test because fwrite may only have filled the stdio
        // buffer.
        errno = 0;
        if (write() && std::fflush(stream()) == 0)
            return true;
        error = "cannot write " + target() + ": " + std::strerror(errno != 0 ? errno : EIO);
        return false;
    }

    const char* label() const override { return "mesh PLY"; }

private:
    bool write()
    {
        const surface::Mesh& mesh = joiner_.mesh();
        const std::string h = header(comments_, mesh.vertices.size(), mesh.triangles.size());
        std::FILE* out = stream();
        if (std::fwrite(h.data(), 1, h.size(), out) != h.size())
            return false;
        std::vector<unsigned char> bytes(kVertexBytes * mesh.vertices.size());
        for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
            unsigned char* p = bytes.data() + kVertexBytes * i;
            for (int k = 0; k < 3; ++k) {
                std::uint32_t bits;
                const float v = mesh.vertices[i][k];
                std::memcpy(&bits, &v, 4);
                putU32(p + 4 * k, bits);
            }
            // The three floats take bytes 0 to 11, so the colour goes into 12 to 14.
            std::memcpy(p + 12, colours_[i].data(), 3);
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
            return false;
        bytes.assign(kFaceBytes * mesh.triangles.size(), 0);
        for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
            unsigned char* p = bytes.data() + kFaceBytes * t;
            // The indices follow this count at offsets 1, 5 and 9.
            p[0] = 3;
            for (int k = 0; k < 3; ++k)
                putU32(p + 1 + 4 * k, mesh.triangles[t][k]);
        }
        return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    }

    std::vector<std::string> comments_;
    surface::MeshJoiner joiner_;
    surface::VertexColours colours_;
};

}  // namespace

WriterPtr makeMeshPlyWriter(const std::string& path, const OutputSettings&)
{
    return std::make_unique<MeshPlyWriter>(path);
}

}  // namespace kxrun
