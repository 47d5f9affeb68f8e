#include "pipeline/movie_output.hpp"

#include "pipeline/stages.hpp"
#include "png_io.hpp"
#include "preview.hpp"
#include "writers/formats.hpp"

namespace kxrun {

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
}

MovieOutput::~MovieOutput()
{
    if (committed_)
        return;
    for (WriterPtr& w : writers_)
        w->abandon();
}

bool MovieOutput::addPicture(const Image& image, std::string& error)
{
    for (WriterPtr& w : writers_) {
        if (!w->addPicture(image, error))
            return false;
    }
    return true;
}

bool MovieOutput::takeMadeFrame(const Options& frame)
{
    if (writers_.empty())
        return true;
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
    std::string error;
    for (WriterPtr& w : writers_) {
        if (!w->finish(error))
            throw RunFailure(kExitRuntime, error);
    }
}

void MovieOutput::commit()
{
    std::string error;
    for (WriterPtr& w : writers_) {
        if (!w->commit(error))
            throw RunFailure(kExitRuntime, error);
    }
    committed_ = true;
}

}  // namespace kxrun
