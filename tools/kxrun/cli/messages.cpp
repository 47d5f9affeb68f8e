/*
 * Writes one escaped line to standard error, flushing standard output first so that text already
 * buffered there comes out ahead of the message.
 */
#include "cli/messages.hpp"

#include "core/text_escape.hpp"

#include <cstdio>

namespace kxrun {
void warn(std::string_view message) noexcept
{
    std::fflush(stdout);
    std::fputs("kxrun: ", stderr);
    escapeInto(message,
               [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stderr); });
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

int fail(int status, std::string_view message) noexcept
{
    warn(message);
    return status;
}

}  // namespace kxrun
