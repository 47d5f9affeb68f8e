#include "vdb_encode.hpp"

#include <openvdb/io/Stream.h>
#include <openvdb/points/PointConversion.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <streambuf>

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
// magic (8), file version (4), library version (4 + 4), offsets flag (1)
constexpr std::size_t kIdAt = 21, kIdLength = 36;

// The archive's bytes straight into the file as OpenVDB produces them, so
// the file is never held whole in memory: every write is checked, and the
// hash that replaces the identifier is taken on the way.
class HashingFileBuf : public std::streambuf {
public:
    explicit HashingFileBuf(std::FILE* out) : out_(out) { setp(buffer_, buffer_ + sizeof buffer_); }

    // False once any write failed; `err` is its errno.
    bool ok() const { return err_ == 0; }
    int err() const { return err_; }
    std::uint64_t written() const { return written_; }

    // The identifier's text once everything is flushed.
    std::string identifier() const
    {
        char text[kIdLength + 1];
        std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", unsigned(h1_ >> 32),
                      unsigned(h1_ >> 16) & 0xffffu, unsigned(h1_) & 0xffffu, unsigned(h2_ >> 48),
                      static_cast<unsigned long long>(h2_ & 0xffffffffffffull));
        return std::string(text, kIdLength);
    }

    // The header read as it went by looks like an archive with an identifier.
    bool headerLooksRight() const
    {
        return written_ >= kIdAt + kIdLength && header_[kIdAt + 8] == '-';
    }

protected:
    int_type overflow(int_type c) override
    {
        if (!drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain()
    {
        const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
        if (err_ == 0 && n > 0) {
            take(pbase(), n);
            errno = 0;
            if (std::fwrite(pbase(), 1, n, out_) != n)
                err_ = errno != 0 ? errno : EIO;
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return err_ == 0;
    }

    void take(const char* bytes, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i, ++written_) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (written_ < sizeof header_)
                header_[written_] = bytes[i];
            if (written_ >= kIdAt && written_ < kIdAt + kIdLength)
                continue;
            h1_ = (h1_ ^ c) * 1099511628211ull;
            h2_ = (h2_ ^ c) * 1099511628211ull + 0x9e3779b97f4a7c15ull;
        }
    }

    std::FILE* const out_;
    int err_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t h1_ = 14695981039346656037ull;
    std::uint64_t h2_ = 1099511628211ull * 31u;
    char header_[kIdAt + kIdLength] = {};
    char buffer_[1 << 16];
};

// Puts the identifier in place of the random one, at `start` + kIdAt.
bool placeIdentifier(std::FILE* out, long long start, const std::string& id, std::string& error)
{
    errno = 0;
    const bool ok =
        std::fseek(out, static_cast<long>(start + static_cast<long long>(kIdAt)), SEEK_SET) == 0 &&
        std::fwrite(id.data(), 1, id.size(), out) == id.size() && std::fseek(out, 0, SEEK_END) == 0;
    if (!ok)
        error = std::strerror(errno != 0 ? errno : EIO);
    return ok;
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
    errno = 0;
    const long start = std::ftell(out);
    if (start < 0) {
        error = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    // Heap-allocated: it holds its buffer.
    std::unique_ptr<HashingFileBuf> buf;
    try {
        openvdb::GridCPtrVec grids;
        // A few points to a voxel of the points grid.
        grids.push_back(makePointsGrid(cloud, normals, 4.0 * surface.voxelSize()[0]));
        grids.push_back(surface.copyGrid());
        buf = std::make_unique<HashingFileBuf>(out);
        std::ostream os(buf.get());
        openvdb::io::Stream(os).write(grids);
        os.flush();
        if (!os.good() && buf->ok()) {
            error = "the OpenVDB file could not be encoded";
            return false;
        }
    } catch (const std::bad_alloc&) {
        throw;  // the caller says "out of memory" in its one line
    } catch (const std::exception& e) {
        error = std::string("cannot build the OpenVDB file: ") + e.what();
        return false;
    }
    if (!buf->ok()) {
        error = std::strerror(buf->err());
        return false;
    }
    if (!buf->headerLooksRight()) {
        error = "unexpected OpenVDB archive header";
        return false;
    }
    return placeIdentifier(out, start, buf->identifier(), error);
}

}  // namespace kxrun::surface
