#include "cli/messages.hpp"

#include <cstdio>

namespace kxrun {

void warn(const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kxrun: %s\n", message.c_str());
}

int fail(int status, const std::string& message)
{
    warn(message);
    return status;
}

}  // namespace kxrun
