#include "platform/contained_child.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace kxrun {

void ChildProgress::operator()(int done, int total) const noexcept
{
    const int step[2] = {done, total};
    // A child whose caller stopped listening just goes on (no SIGPIPE).
    [[maybe_unused]] const ssize_t n = send(fd_, step, sizeof step, MSG_NOSIGNAL);
}

std::string describeChildEnd(const ChildEnd& end, const std::string& what)
{
    if (!end.started)
        return end.error;
    if (end.exited && end.status == kChildOutOfMemory)
        return "out of memory";
    // The dynamic loader's own way out, when it cannot go on.
    if (end.exited && end.status == 127)
        return "the system loader failed while opening " + what +
               ", most likely for want of memory";
    if (end.exited)
        return what + " ended with status " + std::to_string(end.status);
    if (end.signal == SIGKILL)
        return "out of memory (the system ended " + what + ")";
    const char* name = strsignal(end.signal);
    return what + " ended by signal " + std::to_string(end.signal) + " (" +
           (name != nullptr ? name : "unknown") + "), most likely for want of memory";
}

}  // namespace kxrun
