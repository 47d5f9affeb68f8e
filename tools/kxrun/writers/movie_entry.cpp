// The movie module's one entry: the C table of movie_module.h over the
// writers of movies. Nothing escapes it but a status and a line.
#include "base/image.hpp"
#include "writers/movie_module.h"
#include "writers/movie_writer.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

// What the C header's opaque pointer stands for. It owns the writer, so deleting it also frees the
// encoder.
struct KxrunMovie {
    kxrun::WriterPtr writer;
    kxrun::Image picture;  // reused: its rows are copied in for each picture
};

namespace {

// The "%s" keeps percent signs in the text from being read as formats; a text too long is cut and
// still terminated.
void setError(char* error, std::size_t size, const char* text) noexcept
{
    if (error != nullptr && size > 0)
        std::snprintf(error, size, "%s", text);
}

// Runs `work`, turning whatever it throws into a status and a line.
template <typename Work>
int guarded(char* error, std::size_t size, Work&& work) noexcept
{
    // The function is noexcept, so an exception passing these handlers would end the process.
    // bad_alloc derives from std::exception and has to be caught before it.
    try {
        std::string why;
        if (work(why))
            return 0;
        setError(error, size, why.c_str());
    } catch (const std::bad_alloc&) {
        setError(error, size, "out of memory");
    } catch (const std::exception& e) {
        setError(error, size, e.what());
    } catch (...) {
        setError(error, size, "the movie failed for a reason it did not name");
    }
    return 1;
}

KxrunMovie* open(const char* extension, const char* target, FILE* file, int width, int height,
                 int fps, char* error, std::size_t size) noexcept
{
    KxrunMovie* movie = nullptr;
    const int status = guarded(error, size, [&](std::string& why) {
        kxrun::OutputSettings settings;
        settings.width = width;
        settings.height = height;
        settings.fps = fps;
        const bool mp4 = std::strcmp(extension, ".mp4") == 0;
        if (!mp4 && std::strcmp(extension, ".webm") != 0) {
            why = std::string("the movie module writes no ") + extension + " files";
            return false;
        }
        // Owned here until begin() succeeds, so an early return or an exception frees the
        // half-opened movie. After release() the caller must give it back through close().
        auto made = std::make_unique<KxrunMovie>();
        made->writer =
            mp4 ? kxrun::makeMp4Writer(target, settings) : kxrun::makeWebmWriter(target, settings);
        // Must precede begin(), which already writes the movie's header to the stream.
        made->writer->writeInto(file);
        if (!made->writer->begin(kxrun::RunDescription{}, why))
            return false;
        movie = made.release();
        return true;
    });
    return status == 0 ? movie : nullptr;
}

int addPicture(KxrunMovie* movie, const unsigned char* rgb, int width, int height, char* error,
               std::size_t size) noexcept
{
    return guarded(error, size, [&](std::string& why) {
        kxrun::Image& p = movie->picture;
        p.width = width;
        p.height = height;
        // Rows are packed without padding: 1920 x 1080 takes 6,220,800 bytes. The product is
        // formed in std::size_t because in int it could overflow for large pictures.
        p.rgb.assign(rgb, rgb + std::size_t(3) * std::size_t(width) * std::size_t(height));
        return movie->writer->addPicture(p, why);
    });
}

int finish(KxrunMovie* movie, char* error, std::size_t size) noexcept
{
    return guarded(error, size, [&](std::string& why) { return movie->writer->finish(why); });
}

void close(KxrunMovie* movie) noexcept
{
    delete movie;
}

// Filled by position, so the order must follow the struct's fields.
constexpr KxrunMovieModule kModule = {KXRUN_MOVIE_ABI, open, addPicture, finish, close};

}  // namespace

// The name must stay equal to KXRUN_MOVIE_ENTRY, by which dlsym() looks it up; extern "C" keeps it
// unmangled.
extern "C" __attribute__((visibility("default"))) const KxrunMovieModule*
kxrun_movie_module(int abi) noexcept
{
    return abi == KXRUN_MOVIE_ABI ? &kModule : nullptr;
}
