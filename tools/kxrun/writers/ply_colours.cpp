#include "writers/ply_colours.hpp"

#include "platform.hpp"
#include "worker_pool.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kxrun {
namespace {

constexpr std::size_t kSlabRecords = std::size_t(1) << 22;  // a few tens of MiB at a time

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

// Calls visit(records, n) for every slab of records, mapped (or read and
// written back) so that the visitor may change them in place.
template <typename Visit>
bool forEachSlab(std::FILE* file, const PlyRecords& r, bool write_back, Visit&& visit)
{
    for (std::size_t first = 0; first < r.count; first += kSlabRecords) {
        const std::size_t n = std::min(kSlabRecords, r.count - first);
        const std::size_t begin = r.offset + first * r.record_bytes;
        const std::size_t bytes = n * r.record_bytes;
#if defined(_WIN32)
        std::vector<unsigned char> slab(bytes);
        if (std::fseek(file, static_cast<long>(begin), SEEK_SET) != 0 ||
            std::fread(slab.data(), 1, bytes, file) != bytes)
            return false;
        visit(slab.data(), n);
        if (write_back && (std::fseek(file, static_cast<long>(begin), SEEK_SET) != 0 ||
                           std::fwrite(slab.data(), 1, bytes, file) != bytes))
            return false;
#else
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t map_at = begin / page * page;
        const std::size_t map_bytes = begin + bytes - map_at;
        void* map = mmap(nullptr, map_bytes, write_back ? PROT_READ | PROT_WRITE : PROT_READ,
                         MAP_SHARED, fileno(file), static_cast<off_t>(map_at));
        if (map == MAP_FAILED)
            return false;
        visit(static_cast<unsigned char*>(map) + (begin - map_at), n);
        if (munmap(map, map_bytes) != 0)
            return false;
#endif
    }
    return true;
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
    std::vector<float> reaches(static_cast<std::size_t>(pool.threads()), 0.0f);
    // The farthest distance; a maximum is the same for any split.
    float reach = 0.0f;
    const bool read = forEachSlab(file, r, false, [&](unsigned char* records, std::size_t n) {
        pool.forRange(n, [&](std::size_t part, std::size_t begin, std::size_t end) {
            float far = reaches[part];
            for (std::size_t i = begin; i < end; ++i)
                far = std::max(far, distanceFrom(position(records + i * r.record_bytes), centre));
            reaches[part] = far;
        });
    });
    if (!read)
        return false;
    for (float f : reaches)
        reach = std::max(reach, f);
    const ColourRamp ramp(reach);
    return forEachSlab(file, r, true, [&](unsigned char* records, std::size_t n) {
        pool.forRange(n, [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                unsigned char* record = records + i * r.record_bytes;
                const Rgb8 c = ramp.colour(ramp.tint(distanceFrom(position(record), centre)));
                record[r.colour_at] = c.r;
                record[r.colour_at + 1] = c.g;
                record[r.colour_at + 2] = c.b;
            }
        });
    });
}

}  // namespace kxrun
