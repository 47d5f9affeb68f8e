// Where the preview writers hand each picture they drew, for a movie.
#pragma once

#include <string>

namespace kxrun {

struct Image;

class MovieSink {
public:
    virtual ~MovieSink() = default;
    // False, with a one-line reason, when a movie could not take it.
    virtual bool addPicture(const Image& image, std::string& error) = 0;
};

}  // namespace kxrun
