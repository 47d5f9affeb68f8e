/*
 * Streams a point cloud as a text header followed by packed binary records, one per point.
 * writePlyFile opens an AtomicFile, hands its stream to writePly, and commits only if every write
 * succeeded; otherwise the output is discarded. The header goes out first and already states the
 * point count, so that count has to be right before any point is written.
 */
#include "ply_writer.hpp"

#include "atomic_file.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kxrun {
namespace {

// x, y, z and radius as 4-byte floats. The property lines in plyHeader and the offsets in writePly
// must change together with this.
constexpr std::size_t kRecordBytes = 16;
constexpr std::size_t kRecordsPerWrite = 1 << 16;

// Byte by byte so that the file is little-endian on any machine; compilers
// turn this into a plain store on little-endian targets.
inline void putFloat(unsigned char* p, float f)
{
    std::uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    p[2] = static_cast<unsigned char>(u >> 16);
    p[3] = static_cast<unsigned char>(u >> 24);
}

}  // namespace

std::string plyHeader(const std::vector<std::string>& comments, std::size_t vertex_count)
{
    std::string h = "ply\nformat binary_little_endian 1.0\n";
    for (const std::string& c : comments) {
        std::string line = c;
        for (char& ch : line) {
            // A line break inside a comment would end its header line and leave the rest to be
            // read as a header keyword.
            if (ch == '\n' || ch == '\r')
                ch = ' ';
        }
        h += "comment " + line + "\n";
    }
    h += "element vertex " + std::to_string(vertex_count) + "\n";
    h +=
        "property float x\nproperty float y\nproperty float z\nproperty float radius\nend_header\n";
    return h;
}

bool writePly(std::FILE* out, const std::vector<std::string>& comments, const PointCloud& cloud)
{
    const std::string header = plyHeader(comments, pointCount(cloud));
    if (std::fwrite(header.data(), 1, header.size(), out) != header.size())
        return false;

    // The size, 65536 * 16 = 1048576 bytes, is a whole number of records, so `used` lands exactly
    // on the end and no record is split.
    std::vector<unsigned char> buffer(kRecordsPerWrite * kRecordBytes);
    std::size_t used = 0;
    auto flush = [&]() {
        bool ok = std::fwrite(buffer.data(), 1, used, out) == used;
        used = 0;
        return ok;
    };
    for (const PointBlock& block : cloud) {
        for (std::size_t i = 0; i < block.count; ++i) {
            unsigned char* p = buffer.data() + used;
            const KtVector& v = block.points[i];
            putFloat(p, v.x);
            putFloat(p + 4, v.y);
            putFloat(p + 8, v.z);
            putFloat(p + 12, block.radius);
            used += kRecordBytes;
            if (used == buffer.size() && !flush())
                return false;
        }
    }
    // Writes the last partial buffer. With nothing left, 0 bytes asked and 0 written still count
    // as success, so an empty cloud gives a bare header.
    return flush();
}

bool writePlyFile(const std::string& path, const std::vector<std::string>& comments,
                  const PointCloud& cloud, std::string& error)
{
    AtomicFile file;
    if (!file.open(path, error))
        return false;
    if (!writePly(file.stream(), comments, cloud)) {
        // The message is built before discard(), whose own calls could change errno.
        error = "cannot write " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
        file.discard();
        return false;
    }
    return file.commit(error);
}

}  // namespace kxrun
