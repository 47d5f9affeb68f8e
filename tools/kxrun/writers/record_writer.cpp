#include "writers/record_writer.hpp"

#include "base/worker_pool.hpp"
#include "io/positioned_io.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <cerrno>

#include <utility>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kxrun {
namespace {

// Points a thread writes at a time: small enough that a chunk of a large
// grid spreads over every writing thread, large enough that handing a
// piece out costs nothing.
constexpr std::size_t kPiecePoints = std::size_t(1) << 17;
// Records encoded per write (about 1 MiB).
constexpr std::size_t kRecordsPerWrite = std::size_t(1) << 16;
// Records per span whose box is kept (a few rows of a slice of a large grid).
constexpr std::size_t kSpanRecords = 2048;
// Bytes of the file mapped at once for the pieces in them: each mapping
// and unmapping holds up every thread of the process that faults a page
// in or maps memory meanwhile (the expansion's too), so there are few of
// them; the pages written stay mapped until the stretch is done, so it is
// small beside the records in flight.
constexpr std::size_t kWindowBytes = std::size_t(32) << 20;

CloudBox boxOf(const KtVector* p, std::size_t n)
{
    CloudBox b;
    for (std::size_t i = 0; i < n; ++i) {
        b.lo = {std::min(b.lo.x, p[i].x), std::min(b.lo.y, p[i].y), std::min(b.lo.z, p[i].z)};
        b.hi = {std::max(b.hi.x, p[i].x), std::max(b.hi.y, p[i].y), std::max(b.hi.z, p[i].z)};
    }
    return b;
}

}  // namespace

RecordWriter::RecordWriter(std::FILE* file, std::uint64_t offset, std::size_t record_bytes,
                           Encode encode, int threads)
    : file_(file), offset_(offset), record_bytes_(record_bytes), encode_(std::move(encode))
{
#if defined(_WIN32)
    threads = 0;  // one stream position: pieces are written in turn
#else
    // The threads write through a descriptor of their own, so that a file
    // abandoned (closed and removed) while they write takes none of it.
    if (threads > 0) {
        const int fd = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
        own_ = fd >= 0 ? fdopen(fd, "r+b") : nullptr;
        if (own_ == nullptr) {
            if (fd >= 0)
                close(fd);
            threads = 0;
        }
    }
#endif
#if defined(__linux__)
    map_ = own_ != nullptr;
#endif
    // Those that start write everything; with none, queue() does. (A thread
    // left unjoined by an exception here would end the process.)
    try {
        threads_.reserve(threads > 0 ? static_cast<std::size_t>(threads) : 0);
    } catch (...) {
        threads = 0;
    }
    for (int t = 0; t < threads; ++t) {
        try {
            threads_.emplace_back([this] { workLoop(); });
        } catch (...) {
            break;
        }
    }
}

RecordWriter::~RecordWriter()
{
    {
        // Drained already unless the run failed: what is still queued is
        // not wanted then.
        std::lock_guard<std::mutex> lock(mutex_);
        pieces_.clear();
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
    if (own_ != nullptr)
        std::fclose(own_);
}

void RecordWriter::queue(const PointBlock& block, const std::shared_ptr<const void>& owner)
{
    const bool mapped = reserve(offset_ + (records_ + block.count) * record_bytes_);
    for (std::size_t first = 0; first < block.count;) {
        Piece piece;
        piece.block = block;
        piece.owner = owner;
        piece.first = first;
        piece.count = std::min(kPiecePoints, block.count - first);
        piece.record = records_ + first;
        if (mapped) {
            std::size_t in_window = 0;
            piece.window = windowAt(piece.record, in_window);
            piece.count = std::min(piece.count, in_window);
        }
        first += piece.count;
        if (threads_.empty()) {
            write(piece, inline_buffer_);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pieces_.push_back(std::move(piece));
        }
        wake_.notify_one();
    }
    records_ += block.count;
}

std::shared_ptr<RecordWriter::Window> RecordWriter::windowAt(std::uint64_t record,
                                                             std::size_t& records)
{
    const std::uint64_t per_window = std::max<std::uint64_t>(1, kWindowBytes / record_bytes_);
    const std::uint64_t first = record / per_window * per_window;
    records = static_cast<std::size_t>(first + per_window - record);
    const std::uint64_t at = offset_ + first * record_bytes_;
    if (window_ == nullptr || window_->at != at) {
        window_ = std::make_shared<Window>();
        window_->at = at;
        window_->bytes = static_cast<std::size_t>(per_window * record_bytes_);
    }
    return window_;
}

unsigned char* RecordWriter::mappedBytes(const Piece& piece) noexcept
{
    if (piece.window == nullptr)
        return nullptr;
    Window& w = *piece.window;
    // Past the room reserved so far the window maps nothing that is
    // written: the records lie within the file's size.
    unsigned char* const base = w.window.mapOnce(own_, w.at, w.bytes);
    return base != nullptr ? base + (offset_ + piece.record * record_bytes_ - w.at) : nullptr;
}

bool RecordWriter::drain()
{
    helpWrite();
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return pieces_.empty() && writing_ == 0; });
    window_.reset();  // every piece in it is written
    if (failure_ == 0 && reserved_ != 0) {
        // The room reserved past the last record goes again.
        const std::uint64_t end = offset_ + records_ * record_bytes_;
        if (reserved_ != end && !truncateFile(own_, end))
            failure_ = errno != 0 ? errno : EIO;
        reserved_ = end;
    }
    errno = failure_;
    return failure_ == 0;
}

void RecordWriter::helpWrite() noexcept
{
    if (threads_.empty())
        return;  // queue() wrote everything itself
    // Whoever drains is done with the expansion, and so are the cores it
    // ran on: the pieces still queued are written on all of them, the
    // caller's thread among them, not on the writer's own few alone. Only
    // as many helpers start as find a piece left to them.
    std::size_t queued = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued = pieces_.size();
    }
    const std::size_t cores = static_cast<std::size_t>(std::max(1, hardwareThreads()));
    const std::size_t busy = threads_.size() + 1;
    const std::size_t extra =
        cores > busy && queued > busy ? std::min(cores - busy, queued - busy) : 0;
    try {
        WorkerPool helpers(static_cast<int>(extra) + 1);
        helpers.run(static_cast<std::size_t>(helpers.threads()),
                    [this](std::size_t) { helpLoop(); });
    } catch (...) {
        // No room for the helpers: the pieces get written all the same.
        helpLoop();
    }
}

bool RecordWriter::reserve(std::uint64_t end)
{
    if (!map_)
        return false;
    if (end <= reserved_)
        return true;
    // Just the room the block needs, one call a chunk: room beyond the
    // records would be space the run's other outputs, written later,
    // might not find, and a disk with room for every output must take them.
    map_ = reserveFileSpace(own_, reserved_, end);
    if (map_) {
        reserved_ = end;
        return true;
    }
    // Where the room cannot be had, the writes that follow take turns in
    // the file as buffered writes, which report a lack of space. A call
    // that failed may have grown the file all the same (ext4 keeps the
    // blocks it found): cut back, or the zeros would count as records.
    const int why = errno;
    if (!truncateFile(own_, reserved_)) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_ == 0)
            failure_ = errno != 0 ? errno : why;
    }
    return false;
}

CloudBox RecordWriter::box() const
{
    CloudBox all;
    for (const RecordSpan& s : spans_)
        all.add(s.box);
    return all;
}

void RecordWriter::workLoop() noexcept
{
    std::vector<unsigned char> buffer;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !pieces_.empty(); });
        if (pieces_.empty())
            return;
        writeNext(lock, buffer);
    }
}

void RecordWriter::helpLoop() noexcept
{
    std::vector<unsigned char> buffer;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!pieces_.empty())
        writeNext(lock, buffer);
}

void RecordWriter::writeNext(std::unique_lock<std::mutex>& lock,
                             std::vector<unsigned char>& buffer) noexcept
{
    Piece piece = std::move(pieces_.front());
    pieces_.pop_front();
    ++writing_;
    lock.unlock();
    write(piece, buffer);
    // The last piece of a block frees its node here, and the last of a
    // window unmaps it, off the lock.
    piece.owner.reset();
    piece.window.reset();
    lock.lock();
    if (--writing_ == 0 && pieces_.empty())
        idle_.notify_all();
}

void RecordWriter::write(const Piece& piece, std::vector<unsigned char>& buffer) noexcept
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_ != 0)
            return;  // the file is lost already
    }
    int failure = 0;
    std::vector<RecordSpan> spans;
    try {
        spans.reserve((piece.count + kSpanRecords - 1) / kSpanRecords);
    } catch (...) {
        failure = ENOMEM;
    }
    // Straight into the file's pages where they can be mapped, else
    // through a buffer and a write of its own.
    unsigned char* const in_place = failure == 0 ? mappedBytes(piece) : nullptr;
    const bool mapped = in_place != nullptr;
    if (failure == 0 && !mapped && buffer.empty()) {
        try {
            buffer.resize(kRecordsPerWrite * record_bytes_);
        } catch (...) {
            failure = ENOMEM;
        }
    }
    for (std::size_t done = 0; done < piece.count && failure == 0; done += kRecordsPerWrite) {
        const std::size_t n = std::min(kRecordsPerWrite, piece.count - done);
        const std::size_t first = piece.first + done;
        const std::uint64_t record = piece.record + done;
        if (mapped) {
            encode_(piece.block, first, n, in_place + done * record_bytes_);
        } else {
            encode_(piece.block, first, n, buffer.data());
            // The file system lets one write into the file at a time: the
            // others wait here asleep rather than spin for its lock.
            std::lock_guard<std::mutex> turn(write_turn_);
            if (!writeAt(own_ != nullptr ? own_ : file_, buffer.data(), n * record_bytes_,
                         offset_ + record * record_bytes_))
                failure = errno != 0 ? errno : EIO;
        }
        for (std::size_t s = 0; s < n; s += kSpanRecords) {
            RecordSpan span;
            span.first = record + s;
            span.count = std::min(kSpanRecords, n - s);
            span.box = boxOf(piece.block.points + first + s, span.count);
            spans.push_back(span);
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    in_place_ = in_place_ && mapped;
    if (failure != 0) {
        if (failure_ == 0)
            failure_ = failure;
        return;
    }
    try {
        spans_.insert(spans_.end(), spans.begin(), spans.end());
    } catch (...) {
        failure_ = ENOMEM;
    }
}

}  // namespace kxrun
