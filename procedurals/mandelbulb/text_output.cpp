#include "text_output.h"

#include <cstdio>

void writeText(const std::string& text, bool flush)
{
    // One stdio call holds the stream's lock for the whole text.
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (flush)
        std::fflush(stdout);
}
