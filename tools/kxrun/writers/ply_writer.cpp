#include "writers/ply_writer.hpp"

#include "base/colour.hpp"
#include "base/little_endian.hpp"
#include "core/value_parse.hpp"
#include "platform/platform.hpp"
#include "writers/ply_colours.hpp"
#include "writers/record_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace kxrun {
namespace {

// x, y, z and the radius as floats, then red, green and blue; with
// normals, nx, ny and nz as floats come between the radius and the colour.
constexpr std::size_t kRecordBytes = 19;
constexpr std::size_t kColourAt = 16;
constexpr std::size_t kNormalBytes = 12;
constexpr std::size_t kRecordsPerWrite = 1 << 16;

struct Layout {
    bool normals = false;
    std::size_t recordBytes() const { return kRecordBytes + (normals ? kNormalBytes : 0); }
    std::size_t colourAt() const { return kColourAt + (normals ? kNormalBytes : 0); }
};

// Encodes points [first, first + n) of `block` into `out`, with the
// colours `ramp` gives them or, without one, blank colours to fill in later.
// A block without normals in a layout with them gets zero normals.
void encode(const PointBlock& block, std::size_t first, std::size_t n, unsigned char* out,
            const Layout& layout, const ColourRamp* ramp, const KtVector& centre)
{
    const std::size_t colour_at = layout.colourAt();
    for (std::size_t i = 0; i < n; ++i, out += layout.recordBytes()) {
        const KtVector& v = block.points[first + i];
        putFloat(out, v.x);
        putFloat(out + 4, v.y);
        putFloat(out + 8, v.z);
        putFloat(out + 12, block.radius);
        if (layout.normals) {
            const KtVector d = block.normals != nullptr ? block.normals[first + i] : KtVector{};
            putFloat(out + 16, d.x);
            putFloat(out + 20, d.y);
            putFloat(out + 24, d.z);
        }
        const Rgb8 c =
            ramp != nullptr ? ramp->colour(ramp->tint(distanceFrom(v, centre))) : Rgb8{0, 0, 0};
        out[colour_at] = c.r;
        out[colour_at + 1] = c.g;
        out[colour_at + 2] = c.b;
    }
}

// Writes every record of `block` through `buffer`; false on a write error.
bool writeRecords(std::FILE* out, const PointBlock& block, std::vector<unsigned char>& buffer,
                  const Layout& layout, const ColourRamp* ramp = nullptr,
                  const KtVector& centre = {})
{
    for (std::size_t first = 0; first < block.count; first += kRecordsPerWrite) {
        const std::size_t n = std::min(kRecordsPerWrite, block.count - first);
        encode(block, first, n, buffer.data(), layout, ramp, centre);
        if (std::fwrite(buffer.data(), layout.recordBytes(), n, out) != n)
            return false;
    }
    return true;
}

// The radius comment of a cloud whose radii span [lo, hi].
std::string radiusComment(bool any, float lo, float hi)
{
    if (!any || lo == hi)
        return "radius " + formatFloat(any ? lo : 0.0f);
    return "radius from " + formatFloat(lo) + " to " + formatFloat(hi) + " (per point)";
}

// Threads that encode and write the records while the node expands. They
// share the cores with the expansion's threads, many more than cores, and
// get about their number's share of them: with the records written in place
// side by side, eight keep up with the expansion where four fell behind.
int writerThreads()
{
    return std::min(hardwareThreads(), 8);
}

class PlyWriter : public Writer {
public:
    PlyWriter(const std::string& path, const OutputSettings& settings)
        : Writer(path), radius_name_(settings.radius_name)
    {
        layout_.normals = settings.normals;
    }

    bool begin(const RunDescription& run, std::string& error) override
    {
        if (!openFile(error))
            return false;
        comments_ = formatRunRecord(run.record);
        if (run.part)
            comments_.push_back(*run.part);
        reserved_ = streamedPlyHeaderRoom(comments_, radius_name_, layout_.normals);
        // The records follow the room for the header, which is written last.
        const Layout layout = layout_;
        records_ = std::make_unique<RecordWriter>(
            file().stream(), reserved_, layout_.recordBytes(),
            [layout](const PointBlock& block, std::size_t first, std::size_t n,
                     unsigned char* out) { encode(block, first, n, out, layout, nullptr, {}); },
            writerThreads());
        return true;
    }

    // Without an owner the points are valid only until add() returns.
    bool add(const PointBlock& chunk, std::string& error) override
    {
        return addShared(chunk, nullptr, error) && written(records_->drain(), error);
    }

    bool addShared(const PointBlock& chunk, const std::shared_ptr<const void>& owner,
                   std::string& error) override
    {
        (void)error;  // a failed write shows when the records are drained
        if (chunk.count == 0)
            return true;
        lo_ = any_ ? std::min(lo_, chunk.radius) : chunk.radius;
        hi_ = any_ ? std::max(hi_, chunk.radius) : chunk.radius;
        any_ = true;
        records_->queue(chunk, owner);
        return true;
    }

    bool finish(std::string& error) override
    {
        if (!written(records_->drain(), error))
            return false;
        const std::size_t count = static_cast<std::size_t>(records_->records());
        const std::string header = streamedPlyHeader(comments_, count, radius_name_,
                                                     layout_.normals, any_, lo_, hi_, reserved_);
        std::FILE* out = file().stream();
        const PlyRecords records{reserved_, count, layout_.recordBytes(), layout_.colourAt(),
                                 records_->inPlace()};
        return written(paintColours(out, records, records_->spans()) &&
                           std::fseek(out, 0, SEEK_SET) == 0 &&
                           std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
                           std::fflush(out) == 0,
                       error);
    }

    const char* label() const override { return "PLY"; }

private:
    bool written(bool ok, std::string& error) const
    {
        if (!ok)
            error = "cannot write " + target() + ": " + std::strerror(errno != 0 ? errno : EIO);
        return ok;
    }

    std::string radius_name_;
    Layout layout_;
    std::vector<std::string> comments_;
    std::size_t reserved_ = 0;
    std::unique_ptr<RecordWriter> records_;
    bool any_ = false;
    float lo_ = 0.0f;
    float hi_ = 0.0f;
};

}  // namespace

std::string plyHeader(const std::vector<std::string>& comments, std::size_t vertex_count,
                      const std::string& radius_name, bool normals)
{
    std::string h = "ply\nformat binary_little_endian 1.0\n";
    for (const std::string& c : comments) {
        std::string line = c;
        for (char& ch : line) {
            if (ch == '\n' || ch == '\r')
                ch = ' ';
        }
        h += "comment " + line + "\n";
    }
    h += "element vertex " + std::to_string(vertex_count) + "\n";
    h += "property float x\nproperty float y\nproperty float z\nproperty float " + radius_name +
         "\n";
    if (normals)
        h += "property float nx\nproperty float ny\nproperty float nz\n";
    h += "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
    return h;
}

std::size_t streamedPlyHeaderRoom(const std::vector<std::string>& comments,
                                  const std::string& radius_name, bool normals)
{
    // The longest radius comment and vertex count there can be.
    const std::string widest = std::string(20, '0');
    std::vector<std::string> room = comments;
    room.push_back("radius from " + widest + " to " + widest + " (per point)");
    return plyHeader(room, std::numeric_limits<std::size_t>::max(), radius_name, normals).size();
}

std::string streamedPlyHeader(const std::vector<std::string>& comments, std::size_t vertex_count,
                              const std::string& radius_name, bool normals, bool any, float lo,
                              float hi, std::size_t room)
{
    std::vector<std::string> all = comments;
    all.push_back(radiusComment(any, lo, hi));
    std::string header = plyHeader(all, vertex_count, radius_name, normals);
    // Blanks at the end of the last comment fill the room to the byte.
    const std::size_t at = header.find("\nelement vertex ");
    header.insert(at, room - header.size(), ' ');
    return header;
}

bool writePly(std::FILE* out, const std::vector<std::string>& comments, const PointCloud& cloud)
{
    const std::string header = plyHeader(comments, pointCount(cloud));
    if (std::fwrite(header.data(), 1, header.size(), out) != header.size())
        return false;
    const CloudColouring colouring = colouringOf(cloud);
    const KtVector& centre = colouring.centre;
    const ColourRamp& ramp = colouring.ramp;
    std::vector<unsigned char> buffer(kRecordsPerWrite * kRecordBytes);
    for (const PointBlock& block : cloud) {
        if (!writeRecords(out, block, buffer, Layout{}, &ramp, centre))
            return false;
    }
    return true;
}

bool writePlyFile(const std::string& path, const std::vector<std::string>& comments,
                  const PointCloud& cloud, std::string& error)
{
    AtomicFile file;
    if (!file.open(path, error))
        return false;
    if (!writePly(file.stream(), comments, cloud)) {
        error = "cannot write " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
        file.discard();
        return false;
    }
    return file.commit(error);
}

WriterPtr makePlyWriter(const std::string& path, const OutputSettings& settings)
{
    return std::make_unique<PlyWriter>(path, settings);
}

}  // namespace kxrun
