#include "platform/stdout_capture.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kxrun {
namespace {

// A line longer than this (a plug-in that never ends one) is handed on in
// pieces rather than held without bound.
constexpr std::size_t kMaxLine = std::size_t{1} << 20;

#if defined(_WIN32)
int makePipe(int fds[2])
{
    return _pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT);
}
int dupKeep(int fd)
{
    return _dup(fd);
}
int dupOnto(int from, int to)
{
    return _dup2(from, to);
}
int closeFd(int fd)
{
    return _close(fd);
}
long readFd(int fd, char* buf, unsigned n)
{
    return _read(fd, buf, n);
}
#else
// Both ends closed on exec: a program the plug-in starts must not keep the
// pipe open, or the reader would never see its end.
int makePipe(int fds[2])
{
    if (pipe(fds) != 0)
        return -1;
    for (int i = 0; i < 2; ++i)
        fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    return 0;
}
int dupKeep(int fd)
{
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}
int dupOnto(int from, int to)
{
    int r = 0;
    while ((r = dup2(from, to)) < 0 && errno == EINTR) {
    }
    return r;
}
int closeFd(int fd)
{
    return close(fd);
}
long readFd(int fd, char* buf, unsigned n)
{
    return static_cast<long>(read(fd, buf, n));
}
#endif

void flushStdout()
{
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace

StdoutCapture::StdoutCapture(LineHandler on_line, int fd) : on_line_(std::move(on_line)), fd_(fd)
{
    int fds[2] = {-1, -1};
    flushStdout();
    saved_ = dupKeep(fd_);
    const int forward = saved_ >= 0 ? dupKeep(saved_) : -1;
    if (saved_ < 0 || forward < 0 || makePipe(fds) != 0) {
        const std::string why = std::strerror(errno);
        if (saved_ >= 0)
            closeFd(saved_);
        if (forward >= 0)
            closeFd(forward);
        throw std::runtime_error("cannot capture the plug-in's output: " + why);
    }
#if defined(_WIN32)
    original_ = _fdopen(forward, "w");
#else
    original_ = fdopen(forward, "w");
#endif
    read_fd_ = fds[0];
    if (original_ == nullptr || dupOnto(fds[1], fd_) < 0) {
        const std::string why = std::strerror(errno);
        if (original_ != nullptr)
            std::fclose(original_);
        else
            closeFd(forward);
        closeFd(fds[0]);
        closeFd(fds[1]);
        closeFd(saved_);
        throw std::runtime_error("cannot capture the plug-in's output: " + why);
    }
    // Descriptor 1 is now the pipe's only write end.
    closeFd(fds[1]);
    try {
        reader_ = std::thread([this] { readLoop(read_fd_); });
    } catch (...) {
        dupOnto(saved_, fd_);
        closeFd(saved_);
        closeFd(read_fd_);
        std::fclose(original_);
        throw std::runtime_error("cannot capture the plug-in's output: no thread to read it");
    }
}

StdoutCapture::~StdoutCapture()
{
    end();
}

void StdoutCapture::end()
{
    if (saved_ < 0)
        return;
    flushStdout();
    // The pipe's last write end goes: the reader sees the end of the text.
    dupOnto(saved_, fd_);
    closeFd(saved_);
    saved_ = -1;
    reader_.join();
    closeFd(read_fd_);
    std::fclose(original_);
    original_ = nullptr;
}

void StdoutCapture::readLoop(int fd) noexcept
{
    std::string line;
    char buf[1 << 16];
    for (;;) {
        const long n = readFd(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        try {
            for (long i = 0; i < n; ++i) {
                if (buf[i] != '\n') {
                    line.push_back(buf[i]);
                    if (line.size() < kMaxLine)
                        continue;
                }
                on_line_(line);
                line.clear();
            }
        } catch (...) {
            line.clear();  // a line that could not be handled is dropped, the rest still read
        }
    }
    try {
        if (!line.empty())
            on_line_(line);
    } catch (...) {
    }
}

}  // namespace kxrun
