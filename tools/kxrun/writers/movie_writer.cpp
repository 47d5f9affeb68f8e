/*
 * Encodes RGB pictures into a movie with FFmpeg's libraries. Each picture is converted to YUV in
 * frame_ and sent to the encoder; its packets go to the muxer, whose bytes reach the writer's
 * stream through writePacket() and seekPacket(). begin() builds this chain, finish() drains it and
 * completes the file, and release() frees it, even if begin() stopped halfway. Pictures can be
 * added only between a successful begin() and finish().
 */
#include "writers/movie_writer.hpp"

#include "base/image.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kxrun {
namespace {

struct Codec {
    const char* container;  // libavformat's muxer name
    const char* encoder;    // libavcodec's encoder name
};

constexpr Codec kMp4{"mp4", "libx264"};
constexpr Codec kWebm{"webm", "libvpx-vp9"};

class MovieWriter : public Writer {
public:
    MovieWriter(const std::string& path, const OutputSettings& settings, const Codec& codec)
        : Writer(path),
          codec_(codec),
          width_(settings.width),
          height_(settings.height),
          fps_(settings.fps)
    {
    }

    ~MovieWriter() override { release(); }

    bool begin(const RunDescription&, std::string& error) override
    {
        return openFile(error) && openEncoder(error);
    }

    bool add(const PointBlock&, std::string&) override { return true; }

    bool addPicture(const Image& image, std::string& error) override
    {
        // The frame and the converter were made for one size, and the stride below assumes it.
        if (image.width != width_ || image.height != height_) {
            error = "cannot write " + target() + ": a picture of another size";
            return false;
        }
        // The encoder may still hold a reference to the last picture's buffers; this gives the
        // frame new ones in that case, so that a waiting picture is not overwritten.
        if (av_frame_make_writable(frame_) < 0)
            return failed("no memory for a picture", error);
        const std::uint8_t* rows[1] = {image.rgb.data()};
        const int strides[1] = {3 * width_};
        sws_scale(scale_, rows, strides, 0, height_, frame_->data, frame_->linesize);
        // The picture's number is its time: no clock enters the file.
        frame_->pts = pictures_++;
        return encode(frame_, error);
    }

    bool finish(std::string& error) override
    {
        // The encoder may hold pictures back, so their packets must be drained before the trailer
        // closes the file.
        if (!encode(nullptr, error))
            return false;
        if (av_write_trailer(format_) < 0)
            return failed("cannot finish the movie", error);
        // Two buffers are emptied in turn: libavformat's into the stream, then the stream's into
        // the file. avio_flush() returns nothing, so a failed write shows only in io_failed_.
        avio_flush(format_->pb);
        if (io_failed_ || std::fflush(stream()) != 0)
            return failed(std::strerror(errno != 0 ? errno : EIO), error);
        return true;
    }

    const char* label() const override { return "movie"; }

private:
    // The libraries' write callback took a non-const buffer before 61.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
    static int writePacket(void* opaque, const std::uint8_t* data, int size)
#else
    static int writePacket(void* opaque, std::uint8_t* data, int size)
#endif
    {
        auto* self = static_cast<MovieWriter*>(opaque);
        if (std::fwrite(data, 1, static_cast<std::size_t>(size), self->stream()) !=
            static_cast<std::size_t>(size)) {
            self->io_failed_ = true;
            return AVERROR(EIO);
        }
        return size;
    }

    static std::int64_t seekPacket(void* opaque, std::int64_t offset, int whence)
    {
        std::FILE* f = static_cast<MovieWriter*>(opaque)->stream();
        // A question about the size, not a move: the position is put back after looking at the
        // end.
        if (whence == AVSEEK_SIZE) {
            const off_t here = ftello(f);
            if (fseeko(f, 0, SEEK_END) != 0)
                return -1;
            const off_t size = ftello(f);
            return fseeko(f, here, SEEK_SET) == 0 ? size : -1;
        }
        // AVSEEK_FORCE is a flag mixed into whence, which fseeko() does not know.
        if (fseeko(f, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE) != 0)
            return -1;
        return ftello(f);
    }

    bool failed(const std::string& why, std::string& error)
    {
        error = "cannot write " + target() + ": " + why;
        return false;
    }

    // The order matters: the container's flags decide how the encoder is set up, the opened
    // encoder supplies the stream's parameters, and the header is written from those. A failed
    // step just returns, leaving what was made to release().
    bool openEncoder(std::string& error)
    {
        // The libraries' own chatter would land among kxrun's lines; their
        // failures reach the user as kxrun's one line instead.
        av_log_set_level(AV_LOG_QUIET);
        const AVCodec* codec = avcodec_find_encoder_by_name(codec_.encoder);
        if (codec == nullptr)
            return failed(std::string("FFmpeg's libraries lack the encoder ") + codec_.encoder,
                          error);
        if (avformat_alloc_output_context2(&format_, nullptr, codec_.container, nullptr) < 0)
            return failed("cannot start the container", error);
        // No library versions or times in the file: the same pictures give
        // the same bytes.
        format_->flags |= AVFMT_FLAG_BITEXACT;
        constexpr int kBuffer = 1 << 16;
        // Has to come from av_malloc(), since libavformat may free or replace it. Until the
        // context exists nothing else owns it, hence the av_free() below.
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
        if (buffer == nullptr)
            return failed("out of memory", error);
        format_->pb =
            avio_alloc_context(buffer, kBuffer, 1, this, nullptr, writePacket, seekPacket);
        if (format_->pb == nullptr) {
            av_free(buffer);
            return failed("out of memory", error);
        }
        // Tells libavformat that the I/O context is the caller's, to be freed in release().
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        encoder_ = avcodec_alloc_context3(codec);
        if (encoder_ == nullptr)
            return failed("out of memory", error);
        encoder_->width = width_;
        encoder_->height = height_;
        // One tick is one picture: at 25 a second, picture 50 has time 50, which is 2 seconds.
        encoder_->time_base = AVRational{1, fps_};
        encoder_->framerate = AVRational{fps_, 1};
        encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
        // At most two seconds between key pictures: 60 pictures at 30 a second.
        encoder_->gop_size = fps_ * 2;
        // One encoding thread whatever --jobs or the machine: the encoders'
        // choices depend on how the work is split.
        encoder_->thread_count = 1;
        encoder_->flags |= AV_CODEC_FLAG_BITEXACT;
        // Such containers keep the codec's headers once, in their own header, and the encoder must
        // know this before it is opened.
        if (format_->oformat->flags & AVFMT_GLOBALHEADER)
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        setEncoderOptions();
        if (avcodec_open2(encoder_, codec, nullptr) < 0)
            return failed(std::string("cannot start the encoder ") + codec_.encoder, error);
        stream_ = avformat_new_stream(format_, nullptr);
        if (stream_ == nullptr || avcodec_parameters_from_context(stream_->codecpar, encoder_) < 0)
            return failed("out of memory", error);
        // Only a proposal: avformat_write_header() may choose another unit, which is why encode()
        // rescales.
        stream_->time_base = encoder_->time_base;
        if (avformat_write_header(format_, nullptr) < 0)
            return failed("cannot write the movie's header", error);
        return openPicture(error);
    }

    // Must run before avcodec_open2(), which reads these options. The else branch is for
    // libvpx-vp9, so another encoder would need its own.
    void setEncoderOptions()
    {
        if (std::strcmp(codec_.encoder, "libx264") == 0) {
            av_opt_set(encoder_->priv_data, "preset", "veryfast", 0);
            av_opt_set(encoder_->priv_data, "crf", "18", 0);
        } else {
            // Constant quality; speed 5 keeps a sequence's movie quick.
            av_opt_set(encoder_->priv_data, "crf", "30", 0);
            av_opt_set(encoder_->priv_data, "b", "0", 0);
            av_opt_set(encoder_->priv_data, "deadline", "good", 0);
            av_opt_set(encoder_->priv_data, "cpu-used", "5", 0);
            av_opt_set(encoder_->priv_data, "row-mt", "0", 0);
            // For VP9 the crf value means constant quality only with a bit rate of zero; otherwise
            // the rate acts as a ceiling.
            encoder_->bit_rate = 0;
        }
    }

    bool openPicture(std::string& error)
    {
        frame_ = av_frame_alloc();
        if (frame_ == nullptr)
            return failed("out of memory", error);
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = width_;
        frame_->height = height_;
        // The planes are laid out from the format and size, so those are set first.
        if (av_frame_get_buffer(frame_, 0) < 0)
            return failed("out of memory", error);
        // Both sizes are equal, so only the colour format changes. The last two flags ask for
        // exact rounding over speed.
        scale_ = sws_getContext(width_, height_, AV_PIX_FMT_RGB24, width_, height_,
                                AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT,
                                nullptr, nullptr, nullptr);
        packet_ = av_packet_alloc();
        if (scale_ == nullptr || packet_ == nullptr)
            return failed("out of memory", error);
        return true;
    }

    // Sends a picture (null: the end) and writes every packet it gives.
    bool encode(const AVFrame* picture, std::string& error)
    {
        if (avcodec_send_frame(encoder_, picture) < 0)
            return failed("the encoder refused a picture", error);
        // One picture may give no packet or several. EAGAIN means that the encoder wants another
        // picture, EOF that it is drained after the null one.
        for (;;) {
            const int got = avcodec_receive_packet(encoder_, packet_);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return true;
            if (got < 0)
                return failed("the encoder failed", error);
            // Each picture lasts one frame, so the movie lasts frames / fps.
            packet_->duration = 1;
            // From pictures to the container's unit: with WebM's milliseconds at 25 a second, time
            // 3 becomes 120 and duration 1 becomes 40.
            av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            // Takes over the packet's data and leaves packet_ blank, ready for the next turn of
            // the loop.
            if (av_interleaved_write_frame(format_, packet_) < 0)
                return failed(io_failed_ ? std::strerror(errno != 0 ? errno : EIO)
                                         : "cannot write a packet",
                              error);
        }
    }

    // The calls accept null, so this works from whatever point openEncoder() reached.
    void release()
    {
        av_packet_free(&packet_);
        sws_freeContext(scale_);
        scale_ = nullptr;
        av_frame_free(&frame_);
        avcodec_free_context(&encoder_);
        if (format_ != nullptr) {
            if (format_->pb != nullptr) {
                // Freed through the context because libavformat may have replaced the first
                // buffer; avio_context_free() does not free it.
                av_freep(&format_->pb->buffer);
                avio_context_free(&format_->pb);
            }
            avformat_free_context(format_);
            format_ = nullptr;
        }
    }

    const Codec codec_;
    const int width_;
    const int height_;
    const int fps_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    // Belongs to format_ and goes with it, so release() does not free it.
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scale_ = nullptr;
    std::int64_t pictures_ = 0;
    // Set by writePacket() and never cleared, so that finish() still sees an earlier failure.
    bool io_failed_ = false;
};

}  // namespace

WriterPtr makeMp4Writer(const std::string& path, const OutputSettings& settings)
{
    return std::make_unique<MovieWriter>(path, settings, kMp4);
}

WriterPtr makeWebmWriter(const std::string& path, const OutputSettings& settings)
{
    return std::make_unique<MovieWriter>(path, settings, kWebm);
}

}  // namespace kxrun
