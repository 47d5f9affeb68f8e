/*
 * Writes a movie through a table of C functions loaded with dlopen(). begin() gets the table,
 * opens the file and asks the module for a movie over that stream; addPicture() and finish()
 * forward to it, and the destructor closes it. Both use module_ and movie_ unchecked, so they need
 * a begin() that returned true.
 */
#include "writers/module_movie_writer.hpp"

#include "base/image.hpp"
#include "platform/platform.hpp"
#include "writers/movie_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace kxrun {
namespace {

// Installed as in the build folder: PREFIX/lib/kxrun beside PREFIX/bin.
std::string movieModulePath()
{
    return (std::filesystem::path(executableDir()) / ".." / "lib" / "kxrun" / "kxrun_movie.so")
        .lexically_normal()
        .string();
}

// The module's table, opened once for the process (a sequence's frames and
// its movie share it) and never closed: the libraries it brings may keep
// state until the process ends. Null, with the reason, when it cannot be.
const KxrunMovieModule* movieModule(std::string& why)
{
    // Only a table that was found is kept: after a failure this stays null and the next call tries
    // again.
    static const KxrunMovieModule* module = nullptr;
    if (module != nullptr)
        return module;
    const std::string path = movieModulePath();
    // Tested first so that a missing file gets another message than one that is there but will not
    // load.
    if (access(path.c_str(), R_OK) != 0) {
        why = "the movie outputs need kxrun's movie module, which is not installed: cannot read " +
              path;
        return nullptr;
    }
    // RTLD_NOW makes an unresolved function fail here and not in the middle of a movie; RTLD_LOCAL
    // keeps the module's symbols from resolving those of libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror() may return null, from which a std::string must not be built.
        const char* text = dlerror();
        why = "cannot load kxrun's movie module: " + std::string(text != nullptr ? text : path);
        return nullptr;
    }
    const auto entry = reinterpret_cast<KxrunMovieEntryFn>(dlsym(handle, KXRUN_MOVIE_ENTRY));
    module = entry != nullptr ? entry(KXRUN_MOVIE_ABI) : nullptr;
    if (module == nullptr)
        why = path + " is not a movie module of this kxrun (version " +
              std::to_string(KXRUN_MOVIE_ABI) + ")";
    return module;
}

class ModuleMovieWriter : public Writer {
public:
    ModuleMovieWriter(const std::string& path, const OutputSettings& settings,
                      const char* extension)
        : Writer(path),
          extension_(extension),
          width_(settings.width),
          height_(settings.height),
          fps_(settings.fps)
    {
    }

    ~ModuleMovieWriter() override
    {
        // movie_ is still null if begin() failed after the table was found; close() allows that.
        if (module_ != nullptr)
            module_->close(movie_);
    }

    bool begin(const RunDescription&, std::string& error) override
    {
        std::string why;
        // Comes before openFile(), so that without the module no file is opened for this output.
        module_ = movieModule(why);
        if (module_ == nullptr) {
            error = "cannot write " + target() + ": " + why;
            return false;
        }
        if (!openFile(error))
            return false;
        movie_ = module_->open(extension_, target().c_str(), stream(), width_, height_, fps_,
                               error_, sizeof error_);
        return movie_ != nullptr || failed(error);
    }

    bool add(const PointBlock&, std::string&) override { return true; }

    bool addPicture(const Image& image, std::string& error) override
    {
        return module_->add_picture(movie_, image.rgb.data(), image.width, image.height, error_,
                                    sizeof error_) == 0 ||
               failed(error);
    }

    bool finish(std::string& error) override
    {
        return module_->finish(movie_, error_, sizeof error_) == 0 || failed(error);
    }

    const char* label() const override { return "movie"; }

private:
    // Returns false in every case, so callers can write `succeeded || failed(error)` and the text
    // is copied only on failure.
    bool failed(std::string& error) const
    {
        error = error_;
        return false;
    }

    const char* extension_;
    const int width_;
    const int height_;
    const int fps_;
    const KxrunMovieModule* module_ = nullptr;
    KxrunMovie* movie_ = nullptr;
    char error_[512] = {};
};

}  // namespace

WriterPtr makeModuleMp4Writer(const std::string& path, const OutputSettings& settings)
{
    return std::make_unique<ModuleMovieWriter>(path, settings, ".mp4");
}

WriterPtr makeModuleWebmWriter(const std::string& path, const OutputSettings& settings)
{
    return std::make_unique<ModuleMovieWriter>(path, settings, ".webm");
}

}  // namespace kxrun
