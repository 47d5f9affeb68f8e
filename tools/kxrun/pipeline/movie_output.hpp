// The movies of a run (-o FILE.mp4, -o FILE.webm): one file for the whole
// run or sequence, fed every preview picture in frame order, and committed
// once every frame is done. Opened before anything is expanded, so that an
// unwritable name fails at once. The pictures are encoded on a thread of
// their own, in order, while the next frames are made: a movie costs a
// sequence little more than its last picture's encoding.
#pragma once

#include "base/image.hpp"
#include "cli/args.hpp"
#include "writers/movie_sink.hpp"
#include "writers/writer.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kxrun {

class MovieOutput : public MovieSink {
public:
    // Opens every movie output of `o`; none when it asks for no movie.
    // Throws RunFailure when one cannot be written.
    explicit MovieOutput(const Options& o);
    ~MovieOutput() override;  // abandons what was not committed
    MovieOutput(const MovieOutput&) = delete;
    MovieOutput& operator=(const MovieOutput&) = delete;

    // This, or null when the run makes no movie.
    MovieSink* sink() { return writers_.empty() ? nullptr : this; }

    bool addPicture(const Image& image, std::string& error) override;

    // A frame that --skip-existing keeps: its picture is read back from
    // its preview. False when it cannot be (no preview, or another size),
    // so the frame must be made again; true when no movie is made.
    bool takeMadeFrame(const Options& frame);

    // Finishes every movie. Throws RunFailure.
    void finish();
    // Puts every finished movie in place, all or none (see Writer::place);
    // false with the reason when one cannot be, every target as it was.
    bool place(std::string& error);
    // Drops the files the movies replaced, once every output was placed.
    void settle();
    // Both, for a movie committed on its own. Throws RunFailure.
    void commit();

private:
    void encodeLoop() noexcept;
    void stopEncoding() noexcept;

    std::vector<WriterPtr> writers_;
    bool committed_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Image> queue_;  // drawn, not yet encoded
    bool ending_ = false;      // no more pictures come
    bool failed_ = false;
    std::string failure_;
    std::thread encoder_;
};

// Whether `o` asks for a movie.
bool makesMovie(const Options& o);

}  // namespace kxrun
