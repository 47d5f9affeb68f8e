#include "vdb_encode.hpp"

#include <openvdb/io/Stream.h>
#include <openvdb/points/PointConversion.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace kxrun::surface {

namespace {

using openvdb::points::PointAttributeVector;
using openvdb::points::PointDataGrid;
using openvdb::tools::PointIndexGrid;

template <typename T>
void addAttribute(PointDataGrid& grid, const PointIndexGrid& index, const char* name,
                  const std::vector<T>& values)
{
    openvdb::points::appendAttribute<T>(grid.tree(), name);
    openvdb::points::populateAttribute(grid.tree(), index.tree(), name,
                                       PointAttributeVector<T>(values));
}

// The archive header carries a random identifier; readers use it only to
// tell files apart. An FNV-1a hash of everything else takes its place.
void replaceIdentifier(std::string& bytes)
{
    // magic (8), file version (4), library version (4 + 4), offsets flag (1)
    constexpr std::size_t kAt = 21, kLength = 36;
    if (bytes.size() < kAt + kLength || bytes[kAt + 8] != '-')
        throw std::runtime_error("unexpected OpenVDB archive header");
    std::uint64_t h1 = 14695981039346656037ull, h2 = 1099511628211ull * 31u;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i >= kAt && i < kAt + kLength)
            continue;
        const auto c = static_cast<unsigned char>(bytes[i]);
        h1 = (h1 ^ c) * 1099511628211ull;
        h2 = (h2 ^ c) * 1099511628211ull + 0x9e3779b97f4a7c15ull;
    }
    char text[kLength + 1];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", unsigned(h1 >> 32),
                  unsigned(h1 >> 16) & 0xffffu, unsigned(h1) & 0xffffu, unsigned(h2 >> 48),
                  static_cast<unsigned long long>(h2 & 0xffffffffffffull));
    bytes.replace(kAt, kLength, text, kLength);
}

}  // namespace

openvdb::GridBase::Ptr makePointsGrid(const PointCloud& cloud,
                                      const std::vector<openvdb::Vec3f>& normals, double voxel)
{
    std::vector<openvdb::Vec3f> positions;
    std::vector<float> radii;
    positions.reserve(pointCount(cloud));
    radii.reserve(pointCount(cloud));
    for (const PointBlock& b : cloud)
        for (std::size_t i = 0; i < b.count; ++i) {
            positions.emplace_back(b.points[i].x, b.points[i].y, b.points[i].z);
            radii.push_back(b.radius);
        }
    if (!normals.empty() && normals.size() != positions.size())
        throw std::invalid_argument("one normal per point is needed");

    const auto xform = openvdb::math::Transform::createLinearTransform(voxel);
    const PointAttributeVector<openvdb::Vec3f> where(positions);
    const auto index = openvdb::tools::createPointIndexGrid<PointIndexGrid>(where, *xform);
    auto grid = openvdb::points::createPointDataGrid<openvdb::points::NullCodec, PointDataGrid>(
        *index, where, *xform);
    addAttribute(*grid, *index, "pscale", radii);
    if (!normals.empty())
        addAttribute(*grid, *index, "N", normals);
    grid->setName("points");
    return grid;
}

bool writeVdb(std::FILE* out, const openvdb::FloatGrid& surface, const PointCloud& cloud,
              const std::vector<openvdb::Vec3f>& normals, std::string& error)
{
    std::string bytes;
    try {
        openvdb::GridCPtrVec grids;
        // A few points to a voxel of the points grid.
        grids.push_back(makePointsGrid(cloud, normals, 4.0 * surface.voxelSize()[0]));
        grids.push_back(surface.copyGrid());
        std::ostringstream os(std::ios::binary);
        openvdb::io::Stream(os).write(grids);
        bytes = os.str();
        replaceIdentifier(bytes);
    } catch (const std::exception& e) {
        error = std::string("cannot build the OpenVDB file: ") + e.what();
        return false;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        error = "cannot write the OpenVDB file";
        return false;
    }
    return true;
}

}  // namespace kxrun::surface
