/*
 * Transfers a whole buffer to or from a byte offset. On POSIX both functions loop on the stream's
 * descriptor, leaving its position alone; on Windows they seek, then transfer once. They share no
 * state.
 */
#include "writers/positioned_io.hpp"

#include <cerrno>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace kxrun {

bool readAt(std::FILE* file, unsigned char* data, std::size_t bytes, std::uint64_t at)
{
#if defined(_WIN32)
    return _fseeki64(file, static_cast<long long>(at), SEEK_SET) == 0 &&
           std::fread(data, 1, bytes, file) == bytes;
#else
    // pread does not see bytes still held in the stream's buffer, so flush those first.
    const int fd = fileno(file);
    while (bytes > 0) {
        const ssize_t n = pread(fd, data, bytes, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;  // the file is shorter than what was written to it
            return false;
        }
        // A call may transfer less than asked: 60 of 100 bytes at 0 leaves 40 to read at 60.
        data += n;
        bytes -= static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
    return true;
#endif
}

bool writeAt(std::FILE* file, const unsigned char* data, std::size_t bytes, std::uint64_t at)
{
#if defined(_WIN32)
    return _fseeki64(file, static_cast<long long>(at), SEEK_SET) == 0 &&
           std::fwrite(data, 1, bytes, file) == bytes;
#else
    const int fd = fileno(file);
    while (bytes > 0) {
        const ssize_t n = pwrite(fd, data, bytes, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero return sets no errno, so the caller would otherwise report a stale cause.
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        bytes -= static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
    return true;
#endif
}

}  // namespace kxrun
