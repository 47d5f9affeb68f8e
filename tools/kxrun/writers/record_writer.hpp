// The records of a streamed file, encoded and written on a few threads of
// their own while the expansion goes on.
//
// Each block's place in the file is known as soon as it is queued (the
// blocks before it fixed their counts), so its records can be written with
// positioned writes, side by side with those of the blocks before and
// after it: one thread alone writing gigabytes would hold the run up long
// after the last chunk was expanded, and hold the chunks waiting for it in
// memory. A block is released as soon as its records are in the file.
//
// The writer also keeps the bounding box of every short run of records,
// so that what needs every point (the outer surface about the cloud's
// centre) can pass over the points that cannot change it.
#pragma once

#include "base/colour.hpp"
#include "base/point_block.hpp"
#include "io/positioned_io.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kxrun {

// A short run of consecutive records and the box of their points.
struct RecordSpan {
    std::uint64_t first = 0;  // index of its first record
    std::uint64_t count = 0;
    CloudBox box;
};

class RecordWriter {
public:
    // Encodes points [first, first + n) of a block into out, record_bytes each.
    using Encode = std::function<void(const PointBlock& block, std::size_t first, std::size_t n,
                                      unsigned char* out)>;

    // Records go to `file` from byte `offset` on. With `threads` 0 (or
    // when no thread can be started) they are written by queue() itself.
    RecordWriter(std::FILE* file, std::uint64_t offset, std::size_t record_bytes, Encode encode,
                 int threads);
    // Stops its threads once the pieces being written are done; pieces
    // still queued (a run that failed) are dropped.
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // The block's records follow those of the blocks queued before. Its
    // points are read after queue() returned: `owner` holds them until they
    // are written (without an owner they must stay valid until drain()).
    void queue(const PointBlock& block, const std::shared_ptr<const void>& owner);

    // Waits until every queued record is written, writing them on every
    // core meanwhile. False on a write failure, with errno set to its
    // cause; nothing queued after it is written.
    bool drain();

    // Once drained: the records written, every span of them, and their box.
    std::uint64_t records() const { return records_; }
    const std::vector<RecordSpan>& spans() const { return spans_; }
    CloudBox box() const;
    // Once drained: every record was written in place through a mapping of
    // the file (see FileWindow), none as a buffered write.
    bool inPlace() const { return in_place_; }

private:
    // A stretch of the file mapped once for all the pieces that lie in it,
    // by the first of them to be written, and unmapped with the last.
    struct Window {
        std::uint64_t at = 0;  // of its first byte in the file
        std::size_t bytes = 0;
        SharedFileWindow window;
    };

    struct Piece {
        PointBlock block;
        std::shared_ptr<const void> owner;
        std::size_t first = 0;
        std::size_t count = 0;
        std::uint64_t record = 0;  // its first record's index in the file
        // Where its bytes lie in the room reserved for them: the window
        // they are written through. Null: written as a buffered write.
        std::shared_ptr<Window> window;
    };

    // The window of the records from `record` on, and how many of them
    // lie in it.
    std::shared_ptr<Window> windowAt(std::uint64_t record, std::size_t& records);
    // The piece's bytes in its mapped window, or null where it cannot be mapped.
    unsigned char* mappedBytes(const Piece& piece) noexcept;

    // Makes room in the file for records up to byte `end`, to be written
    // in place; false when they must be written as buffered writes.
    bool reserve(std::uint64_t end);
    void workLoop() noexcept;
    // Writes queued pieces until none is left (they may still be writing).
    void helpLoop() noexcept;
    // Takes the next piece off the queue (under `lock`) and writes it.
    void writeNext(std::unique_lock<std::mutex>& lock, std::vector<unsigned char>& buffer) noexcept;
    // Writes what is queued on every core, the caller's thread included.
    void helpWrite() noexcept;
    void write(const Piece& piece, std::vector<unsigned char>& buffer) noexcept;

    std::FILE* const file_;
    std::FILE* own_ = nullptr;  // the threads' own handle of the same file
    const std::uint64_t offset_;
    const std::size_t record_bytes_;
    const Encode encode_;
    std::uint64_t records_ = 0;       // queued so far; written by queue() alone
    bool map_ = false;                // room can be reserved: write in place
    std::uint64_t reserved_ = 0;      // the file's size while room is reserved
    std::shared_ptr<Window> window_;  // the one the records queued last lie in

    std::mutex write_turn_;  // held through each write into the file
    std::mutex mutex_;
    std::condition_variable wake_;  // a piece was queued, or the writer stops
    std::condition_variable idle_;  // the queue ran dry and no piece is being written
    std::deque<Piece> pieces_;
    int writing_ = 0;
    bool stop_ = false;
    int failure_ = 0;  // errno of the first failed write
    bool in_place_ = true;
    std::vector<RecordSpan> spans_;
    std::vector<unsigned char> inline_buffer_;  // for pieces queue() writes itself
    std::vector<std::thread> threads_;
};

}  // namespace kxrun
