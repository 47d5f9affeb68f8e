#include "writers/ply_colours.hpp"

#include "platform.hpp"
#include "worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace kxrun {
namespace {

constexpr std::size_t kBlockRecords = std::size_t(1) << 16;  // about 1 MiB a read

float getFloat(const unsigned char* p)
{
    const std::uint32_t u =
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    float f = 0.0f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

KtVector position(const unsigned char* record)
{
    return {getFloat(record), getFloat(record + 4), getFloat(record + 8)};
}

// Calls visit(records, n, part) for blocks of records, each thread of
// `pool` reading (and writing back) its own share of them, so that the
// visitor may change them in place. False on a read or write failure.
template <typename Visit>
bool forEachBlock(std::FILE* file, const PlyRecords& r, bool write_back, WorkerPool& pool,
                  Visit&& visit)
{
#if defined(_WIN32)
    // One block after another through the stream.
    std::vector<unsigned char> block(kBlockRecords * r.record_bytes);
    for (std::size_t first = 0; first < r.count; first += kBlockRecords) {
        const std::size_t n = std::min(kBlockRecords, r.count - first);
        const long at = static_cast<long>(r.offset + first * r.record_bytes);
        const std::size_t bytes = n * r.record_bytes;
        if (std::fseek(file, at, SEEK_SET) != 0 ||
            std::fread(block.data(), 1, bytes, file) != bytes)
            return false;
        visit(block.data(), n, std::size_t(0));
        if (write_back && (std::fseek(file, at, SEEK_SET) != 0 ||
                           std::fwrite(block.data(), 1, bytes, file) != bytes))
            return false;
    }
    (void)pool;
    return true;
#else
    const int fd = fileno(file);
    std::atomic<int> failure{0};
    pool.forRange(r.count, [&](std::size_t part, std::size_t begin, std::size_t end) {
        std::vector<unsigned char> block(kBlockRecords * r.record_bytes);
        for (std::size_t first = begin; first < end && failure.load() == 0;
             first += kBlockRecords) {
            const std::size_t n = std::min(kBlockRecords, end - first);
            const auto at = static_cast<off_t>(r.offset + first * r.record_bytes);
            const auto bytes = static_cast<ssize_t>(n * r.record_bytes);
            if (pread(fd, block.data(), static_cast<std::size_t>(bytes), at) != bytes) {
                failure = errno != 0 ? errno : EIO;
                return;
            }
            visit(block.data(), n, part);
            if (write_back &&
                pwrite(fd, block.data(), static_cast<std::size_t>(bytes), at) != bytes) {
                failure = errno != 0 ? errno : EIO;
                return;
            }
        }
    });
    errno = failure.load();
    return errno == 0;
#endif
}

}  // namespace

bool paintColours(std::FILE* file, const PlyRecords& r, const CloudBox& box)
{
    if (r.count == 0)
        return true;
    if (std::fflush(file) != 0)
        return false;
    const KtVector centre = box.centre();
    WorkerPool pool(hardwareThreads());
    // The farthest distance; a maximum is the same for any split.
    std::vector<float> reaches(static_cast<std::size_t>(pool.threads()), 0.0f);
    const bool read = forEachBlock(
        file, r, false, pool, [&](const unsigned char* records, std::size_t n, std::size_t part) {
            float far = reaches[part];
            for (std::size_t i = 0; i < n; ++i)
                far = std::max(far, distanceFrom(position(records + i * r.record_bytes), centre));
            reaches[part] = far;
        });
    if (!read)
        return false;
    const ColourRamp ramp(*std::max_element(reaches.begin(), reaches.end()));
    return forEachBlock(
        file, r, true, pool, [&](unsigned char* records, std::size_t n, std::size_t) {
            for (std::size_t i = 0; i < n; ++i) {
                unsigned char* record = records + i * r.record_bytes;
                const Rgb8 c = ramp.colour(ramp.tint(distanceFrom(position(record), centre)));
                record[r.colour_at] = c.r;
                record[r.colour_at + 1] = c.g;
                record[r.colour_at + 2] = c.b;
            }
        });
}

}  // namespace kxrun
