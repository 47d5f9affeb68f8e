#include "text_output.h"

#include <cstdio>

namespace {

void lockStdout()
{
#if defined(_WIN32)
    _lock_file(stdout);
#else
    flockfile(stdout);
#endif
}

void unlockStdout()
{
#if defined(_WIN32)
    _unlock_file(stdout);
#else
    funlockfile(stdout);
#endif
}

}  // namespace

void writeText(const std::string& text, bool flush)
{
    // One hold of the stream's lock for the text and its flush.
    const TextLock hold;
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (flush)
        std::fflush(stdout);
}

TextLock::TextLock()
{
    lockStdout();
}

TextLock::~TextLock()
{
    unlockStdout();
}
