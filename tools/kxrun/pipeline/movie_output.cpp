/*
 * Feeds pictures to the movie writers through a bounded queue, which one thread drains in order
 * with the mutex released while it encodes. The constructor opens the writers, addPicture queues
 * copies, and finish joins the thread before it closes the movies. Then place and settle, or
 * commit for both, put the files in their final position. Without settle, the destructor abandons
 * the writers. An encoding failure is kept in failure_ and surfaces at a later addPicture or at
 * finish.
 */
#include "pipeline/movie_output.hpp"

#include "io/png_io.hpp"
#include "pipeline/stages.hpp"
#include "writers/formats.hpp"

namespace kxrun {
namespace {

// Pictures drawn ahead of the encoder: enough to ride out a slow picture,
// few enough to hold little memory (a 1024x1024 picture is 3 MiB).
constexpr std::size_t kQueuedPictures = 4;

}  // namespace

bool makesMovie(const Options& o)
{
    for (const std::string& path : o.outputs) {
        if (formatFor(path)->whole_sequence)
            return true;
    }
    return false;
}

MovieOutput::MovieOutput(const Options& o)
{
    OutputSettings settings;
    settings.width = o.width;
    settings.height = o.height;
    settings.fps = o.fps;
    for (const std::string& path : o.outputs) {
        const OutputFormat* format = formatFor(path);
        if (!format->whole_sequence)
            continue;
        writers_.push_back(format->make(path, settings));
        std::string error;
        if (!writers_.back()->begin(RunDescription{}, error))
            throw RunFailure(kExitRuntime, error);
    }
    // Started last, since the thread reads writers_ without the lock; from here the vector must
    // not change.
    if (!writers_.empty())
        encoder_ = std::thread([this] { encodeLoop(); });
}

MovieOutput::~MovieOutput()
{
    stopEncoding();
    if (committed_)
        return;
    for (WriterPtr& w : writers_)
        w->abandon();
}

// Pictures already queued are still encoded before the join returns. A second call, as from the
// destructor after finish, finds nothing to join.
void MovieOutput::stopEncoding() noexcept
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    if (encoder_.joinable())
        encoder_.join();
}

void MovieOutput::encodeLoop() noexcept
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return ending_ || !queue_.empty(); });
        if (queue_.empty())
            return;  // ending, and everything was encoded
        Image image = std::move(queue_.front());
        queue_.pop_front();
        changed_.notify_all();
        if (failed_)
            continue;  // drained unencoded, so nobody waits for room
        // Encoding runs unlocked, so addPicture can queue more pictures meanwhile.
        lock.unlock();
        std::string error;
        bool ok = true;
        try {
            for (WriterPtr& w : writers_)
                ok = ok && w->addPicture(image, error);
        } catch (const std::bad_alloc&) {
            ok = false;
            error = "out of memory";
        }
        lock.lock();
        // Needs no notify: a caller waits only while the queue is full, and the next pop wakes it.
        if (!ok && !failed_) {
            failed_ = true;
            failure_ = error;
        }
    }
}

bool MovieOutput::addPicture(const Image& image, std::string& error)
{
    // Copied before locking, so the encoder is not held up by the copy.
    Image copy = image;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return failed_ || queue_.size() < kQueuedPictures; });
    if (failed_) {
        error = failure_;
        return false;
    }
    queue_.push_back(std::move(copy));
    changed_.notify_all();
    return true;
}

bool MovieOutput::takeMadeFrame(const Options& frame)
{
    if (writers_.empty())
        return true;
    // False makes the caller draw the frame again, whereas a failed encoder throws, as redrawing
    // would not help.
    if (frame.preview.empty())
        return false;
    Image image;
    std::string error;
    if (!readPngFile(frame.preview, image, error) || image.width != frame.width ||
        image.height != frame.height)
        return false;
    if (!addPicture(image, error))
        throw RunFailure(kExitRuntime, error);
    return true;
}

void MovieOutput::finish()
{
    stopEncoding();
    // Read without the lock, as the encoder thread has ended.
    if (failed_)
        throw RunFailure(kExitRuntime, failure_);
    std::string error;
    for (WriterPtr& w : writers_) {
        if (!w->finish(error))
            throw RunFailure(kExitRuntime, error);
    }
}

bool MovieOutput::place(std::string& error)
{
    std::size_t placed = 0;
    while (placed < writers_.size() && writers_[placed]->place(error))
        ++placed;
    if (placed == writers_.size())
        return true;
    // If the third of three fails, the second and then the first are restored; the failing one is
    // not.
    while (placed > 0)
        writers_[--placed]->restore();
    return false;
}

void MovieOutput::settle()
{
    for (WriterPtr& w : writers_)
        w->settle();
    committed_ = true;
}

void MovieOutput::commit()
{
    std::string error;
    if (!place(error))
        throw RunFailure(kExitRuntime, error);
    settle();
}

}  // namespace kxrun
