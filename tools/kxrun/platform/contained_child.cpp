#include "platform/contained_child.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

namespace kxrun {
namespace {

void outOfMemory()
{
    _exit(kChildOutOfMemory);
}

// Standard error to the null device, so that nothing the child's libraries
// print reaches the user (the dynamic loader's own messages included).
void silenceStandardError() noexcept
{
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDERR_FILENO);
        close(null);
    }
}

[[noreturn]] void childMain(const std::function<int(const ChildProgress&)>& work,
                            int progress_fd) noexcept
{
#if defined(__linux__)
    // A run ended outright (SIGKILL) takes its child with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    silenceStandardError();
    std::set_new_handler(outOfMemory);
    int status = 1;
    try {
        status = work(ChildProgress(progress_fd));
    } catch (const std::bad_alloc&) {
        status = kChildOutOfMemory;
    } catch (...) {
        status = 1;
    }
    // Neither exit handlers nor destructors: they belong to the caller,
    // whose threads this copy does not have.
    _exit(status);
}

// Reads the child's progress until it ends (the pipe closes with it).
void followProgress(int fd, const std::function<void(int, int)>& on_progress)
{
    int step[2];
    std::size_t have = 0;
    for (;;) {
        const ssize_t n = read(fd, reinterpret_cast<char*>(step) + have, sizeof step - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        have += static_cast<std::size_t>(n);
        if (have == sizeof step) {
            have = 0;
            // The progress line is not an output: one that cannot be drawn
            // (no memory for its text) is left out, and the wait goes on.
            try {
                if (on_progress)
                    on_progress(step[0], step[1]);
            } catch (...) {
            }
        }
    }
}

}  // namespace

SharedMemory::SharedMemory(std::size_t bytes) : bytes_(bytes == 0 ? 1 : bytes)
{
    data_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (data_ == MAP_FAILED) {
        data_ = nullptr;
        throw std::bad_alloc();
    }
}

SharedMemory::~SharedMemory()
{
    if (data_ != nullptr)
        munmap(data_, bytes_);
}

void ChildProgress::operator()(int done, int total) const noexcept
{
    const int step[2] = {done, total};
    // One write of a few bytes to a pipe is atomic; a child whose caller
    // stopped listening just goes on.
    [[maybe_unused]] const ssize_t n = write(fd_, step, sizeof step);
}

ChildEnd runContained(const std::function<int(const ChildProgress&)>& work,
                      const std::function<void(int, int)>& on_progress)
{
    ChildEnd end;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        end.error = std::string("cannot start a child process: ") + std::strerror(errno);
        return end;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        end.error = std::string("cannot start a child process: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return end;
    }
    if (pid == 0) {
        close(fds[0]);
        childMain(work, fds[1]);
    }
    close(fds[1]);
    end.started = true;
    followProgress(fds[0], on_progress);
    close(fds[0]);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            end.error = std::string("lost the child process: ") + std::strerror(errno);
            return end;
        }
    }
    end.exited = WIFEXITED(wstatus);
    end.status = end.exited ? WEXITSTATUS(wstatus) : 0;
    end.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    return end;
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
