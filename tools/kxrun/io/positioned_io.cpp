#include "io/positioned_io.hpp"

#include <cerrno>
#include <cstdint>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif
#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#endif

namespace kxrun {

#if defined(_WIN32)
namespace {

// Without positioned calls, a move of the stream's position and the read
// or write after it must not be split by another thread's: the stream's
// own lock, which its calls take again inside, holds both.
class StreamHold {
public:
    explicit StreamHold(std::FILE* file) : file_(file) { _lock_file(file_); }
    ~StreamHold() { _unlock_file(file_); }
    StreamHold(const StreamHold&) = delete;
    StreamHold& operator=(const StreamHold&) = delete;

private:
    std::FILE* file_;
};

}  // namespace
#else
namespace {

// Moves all `bytes` with `io` (pread or pwrite), which may move fewer at a
// time or be interrupted; a call that moves nothing means the file ended.
template <class Byte, class Io>
bool wholeAt(std::FILE* file, Byte* data, std::size_t bytes, std::uint64_t at, Io io)
{
    const int fd = fileno(file);
    while (bytes > 0) {
        const ssize_t n = io(fd, data, bytes, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;  // the file is shorter than what was written to it
            return false;
        }
        data += n;
        bytes -= static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace
#endif

bool readAt(std::FILE* file, unsigned char* data, std::size_t bytes, std::uint64_t at)
{
#if defined(_WIN32)
    const StreamHold hold(file);
    return _fseeki64(file, static_cast<long long>(at), SEEK_SET) == 0 &&
           std::fread(data, 1, bytes, file) == bytes;
#else
    return wholeAt(file, data, bytes, at, ::pread);
#endif
}

bool writeAt(std::FILE* file, const unsigned char* data, std::size_t bytes, std::uint64_t at)
{
#if defined(_WIN32)
    const StreamHold hold(file);
    return _fseeki64(file, static_cast<long long>(at), SEEK_SET) == 0 &&
           std::fwrite(data, 1, bytes, file) == bytes;
#else
    return wholeAt(file, data, bytes, at, ::pwrite);
#endif
}

#if defined(__linux__)
namespace {

// Whether the blocks fallocate() gives a file stay its own until written.
// Where a write into them may still need space (a file system that copies
// on write or checksums data, as btrfs does), a page written through a
// mapping that cannot get it ends the process with SIGBUS instead of
// failing a write: only the file systems known to keep the promise are
// written in place, the others with positioned writes, which report it.
bool allocationHolds(int fd)
{
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0)
        return false;
    constexpr long kExt = 0xEF53;  // ext2, ext3 and ext4
    constexpr long kXfs = 0x58465342;
    constexpr long kTmpfs = 0x01021994;
    const long type = static_cast<long>(fs.f_type);
    return type == kExt || type == kXfs || type == kTmpfs;
}

// Whether blocks reserved by fallocate() can be written through a mapping
// with the room the file system has left. On ext4 and XFS the reserved
// blocks are marked unwritten, and the first write into each stretch
// turns it into written blocks, which may split the file's extent tree
// and need a block of its own: on a disk left all but full that block may
// not be there, and the write into the mapping then ends the process with
// SIGBUS. tmpfs keeps the pages themselves and needs nothing more.
bool roomLeftForWrites(int fd, std::uint64_t reserved)
{
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0)
        return false;
    constexpr long kTmpfs = 0x01021994;
    if (static_cast<long>(fs.f_type) == kTmpfs)
        return true;
    // Far more than the tree of any file's extents takes, and little
    // against a disk with room to spare.
    const std::uint64_t margin = (std::uint64_t(1) << 20) + reserved / 64;
    const std::uint64_t left =
        static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_bsize);
    return left >= margin;
}

}  // namespace
#endif

bool reserveFileSpace(std::FILE* file, std::uint64_t from, std::uint64_t end)
{
#if defined(__linux__)
    if (!allocationHolds(fileno(file))) {
        errno = ENOTSUP;
        return false;
    }
    // Past the limit on a file's size the system ends the process, even
    // where the records alone would have stayed below it.
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
        (limit.rlim_cur != RLIM_INFINITY && end > limit.rlim_cur)) {
        errno = EFBIG;
        return false;
    }
    for (;;) {
        if (fallocate(fileno(file), 0, static_cast<off_t>(from), static_cast<off_t>(end - from)) ==
            0)
            break;
        if (errno != EINTR)
            return false;
    }
    if (!roomLeftForWrites(fileno(file), end - from)) {
        errno = ENOSPC;  // the caller cuts the file back and writes with checked writes
        return false;
    }
    return true;
#else
    (void)file;
    (void)from;
    (void)end;
    errno = ENOTSUP;
    return false;
#endif
}

bool truncateFile(std::FILE* file, std::uint64_t size)
{
#if defined(_WIN32)
    return _chsize_s(_fileno(file), static_cast<long long>(size)) == 0;
#else
    for (;;) {
        if (ftruncate(fileno(file), static_cast<off_t>(size)) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
#endif
}

FileWindow::~FileWindow()
{
    unmap();
}

bool FileWindow::map(std::FILE* file, std::uint64_t at, std::size_t bytes)
{
    unmap();
#if defined(__linux__)
    // Whole huge pages at their own place in the file: only those can be
    // mapped as one.
    constexpr std::uint64_t kHugePage = std::uint64_t(2) << 20;
    const std::uint64_t first = at / kHugePage * kHugePage;
    const std::uint64_t end = (at + bytes + kHugePage - 1) / kHugePage * kHugePage;
    const std::size_t length = static_cast<std::size_t>(end - first);
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fileno(file),
                      static_cast<off_t>(first));
    if (base == MAP_FAILED)
        return false;
    // Only advice: without huge pages the window still works, more slowly.
    (void)madvise(base, length, MADV_HUGEPAGE);
    base_ = base;
    length_ = length;
    data_ = static_cast<unsigned char*>(base) + (at - first);
    return true;
#else
    (void)file;
    (void)at;
    (void)bytes;
    errno = ENOTSUP;
    return false;
#endif
}

void FileWindow::unmap()
{
#if defined(__linux__)
    if (base_ != nullptr)
        munmap(base_, length_);
#endif
    base_ = nullptr;
    length_ = 0;
    data_ = nullptr;
}

unsigned char* SharedFileWindow::mapOnce(std::FILE* file, std::uint64_t at, std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!tried_) {
        tried_ = true;
        (void)window_.map(file, at, bytes);
    }
    return window_.data();
}

void SharedFileWindow::unmap()
{
    std::lock_guard<std::mutex> lock(mutex_);
    window_.unmap();
}

void prepareToWrite(unsigned char* at, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (at == nullptr || bytes == 0)
        return;
    // Whole pages that hold the bytes: all of them lie in the mapping.
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(at) / page * page;
    const std::uintptr_t end =
        (reinterpret_cast<std::uintptr_t>(at + bytes) + page - 1) / page * page;
    // An older system without the advice faults the pages in as written.
    (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)at;
    (void)bytes;
#endif
}

}  // namespace kxrun
