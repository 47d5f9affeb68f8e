// Reads and writes at a given byte of an open file, past the stream's
// buffer and position: several threads may use one file at once (where
// the system has no positioned calls, they take turns).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace kxrun {

// The whole of `bytes` at byte `at`, or false with errno set. Without
// positioned calls (Windows) these move the stream's position, under the
// stream's lock.
bool readAt(std::FILE* file, unsigned char* data, std::size_t bytes, std::uint64_t at);
bool writeAt(std::FILE* file, const unsigned char* data, std::size_t bytes, std::uint64_t at);

// Makes the file at least `end` bytes long with the blocks of bytes
// [from, end) allocated, so that it can be written through a FileWindow
// without the risk of running out of space halfway (which would end the
// process). False, with errno set, where the file system cannot, cannot
// promise that the blocks stay allocated, or the space is not there, with
// room to spare for the file system to mark them written; only Linux
// allocates ahead. A failed call may leave the file grown: the
// caller cuts it back.
bool reserveFileSpace(std::FILE* file, std::uint64_t from, std::uint64_t end);

// Cuts the file down to `size` bytes. False with errno set.
bool truncateFile(std::FILE* file, std::uint64_t size);

// Bytes of an open file mapped into memory, read and written in place.
//
// A buffered write holds a lock of the whole file, so threads writing one
// file take turns; through a mapping they write their own parts side by
// side, straight into the file's pages, with no copy in between. The
// window is asked for in huge pages: in small ones, faulting a gigabyte in
// costs more than writing it. The bytes must lie within the file's size.
// Only on Linux: elsewhere map() fails and the caller writes as before.
class FileWindow {
public:
    FileWindow() = default;
    ~FileWindow();
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;

    // Maps bytes [at, at + bytes) of the file, unmapping any earlier
    // window. False, with errno set, when it cannot be mapped.
    bool map(std::FILE* file, std::uint64_t at, std::size_t bytes);
    void unmap();

    // Byte `at` of the last map().
    unsigned char* data() const { return data_; }

private:
    void* base_ = nullptr;
    std::size_t length_ = 0;
    unsigned char* data_ = nullptr;
};

// A FileWindow that several threads write through: the first of them to
// ask maps it, once, whether or not that succeeds.
class SharedFileWindow {
public:
    // Byte `at` of the window of bytes [at, at + bytes) of the file, mapped
    // by this call if it is the first; null when it could not be mapped.
    // The same file and bytes on every call.
    unsigned char* mapOnce(std::FILE* file, std::uint64_t at, std::size_t bytes);
    // Once no thread writes through it any more.
    void unmap();

private:
    std::mutex mutex_;  // guards tried_ and window_; held while mapping
    bool tried_ = false;
    FileWindow window_;
};

// Only advice: the pages of the mapped bytes [at, at + bytes), about to be
// written, are made writable in one call rather than fault by fault. A
// page of the file written the first time through a mapping costs the
// file system some work for every block of it; done ahead, the writing
// runs without stopping for each one.
void prepareToWrite(unsigned char* at, std::size_t bytes);

}  // namespace kxrun
