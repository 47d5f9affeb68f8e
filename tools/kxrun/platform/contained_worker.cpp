#include "platform/contained_worker.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

namespace kxrun {
namespace {

// Descriptors a request passes at most.
constexpr int kMaxFds = 64;
// The child's last word on a job: {kJobDone, status}; progress is
// {done, total} with done >= 0.
constexpr int kJobDone = INT_MIN;

void outOfMemory()
{
    _exit(kChildOutOfMemory);
}

// Standard output and error to the null device: nothing the child's
// libraries print reaches the user (the dynamic loader's own messages
// included), and a reader of kxrun's output never waits on the child.
void silenceStandardStreams() noexcept
{
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
    }
}

// One request: its kind and the descriptors it carries. False when the
// caller is gone.
bool receive(int socket, unsigned char& kind, std::vector<int>& fds)
{
    iovec io{&kind, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    while ((n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (n <= 0)
        return false;
    fds.clear();
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            fds.push_back(fd);
        }
    }
    return true;
}

[[noreturn]] void workerMain(const ContainedWorker::Work& work, int socket) noexcept
{
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    silenceStandardStreams();
    std::set_new_handler(outOfMemory);
    std::vector<int> fds;
    fds.reserve(kMaxFds);
    for (;;) {
        unsigned char kind = 0;
        if (!receive(socket, kind, fds))
            _exit(0);
        int status = 1;
        try {
            status = work(kind, fds, ChildProgress(socket));
        } catch (const std::bad_alloc&) {
            status = kChildOutOfMemory;
        } catch (...) {
            status = 1;
        }
        for (int fd : fds)
            close(fd);
        if (status != 0)
            _exit(status);
        const int done[2] = {kJobDone, 0};
        if (send(socket, done, sizeof done, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof done))
            _exit(1);
    }
}

// Reads {a, b} pairs from the child until it says the job is done (true)
// or the socket closes with it (false).
bool followJob(int fd, const std::function<void(int, int)>& on_progress)
{
    int step[2];
    std::size_t have = 0;
    for (;;) {
        const ssize_t n = read(fd, reinterpret_cast<char*>(step) + have, sizeof step - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        have += static_cast<std::size_t>(n);
        if (have < sizeof step)
            continue;
        have = 0;
        if (step[0] == kJobDone)
            return true;
        // The progress line is not an output: one that cannot be drawn is
        // left out, and the wait goes on.
        try {
            if (on_progress)
                on_progress(step[0], step[1]);
        } catch (...) {
        }
    }
}

#if defined(__linux__)
// The threads of this process, as the kernel counts them.
std::size_t threadCount()
{
    std::size_t n = 0;
    if (std::FILE* f = std::fopen("/proc/self/stat", "r")) {
        // Field 20, after the name in parentheses, which may hold spaces.
        char line[1024] = {};
        const std::size_t got = std::fread(line, 1, sizeof line - 1, f);
        std::fclose(f);
        line[got] = '\0';
        const char* p = std::strrchr(line, ')');
        long threads = 0;
        if (p != nullptr && std::sscanf(p + 1,
                                        " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u "
                                        "%*d %*d %*d %*d %ld",
                                        &threads) == 1)
            n = static_cast<std::size_t>(threads);
    }
    return n;
}
#endif

// A thread that is ending while the child is made may hold a lock of the
// C library's or the loader's (as the plug-in's detached threads do while
// they tear themselves down after the expansion; the address sanitizer's
// allocator, unlike the C library's, is not even made safe for fork), and
// the child would find that lock held forever. So the threads that are
// ending are given up to a second to end first: the count of threads must
// hold still for 20 ms.
void letEndingThreadsEnd()
{
#if defined(__linux__)
    std::size_t last = threadCount();
    int still = 0;
    for (int waited = 0; waited < 1000 && still < 20; waited += 2) {
        usleep(2000);
        const std::size_t now = threadCount();
        still = now == last ? still + 2 : 0;
        last = now;
    }
#endif
}

}  // namespace

ContainedWorker::ContainedWorker(Work work, ChildEnd& end)
{
    letEndingThreadsEnd();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        end.error = std::string("cannot start a child process: ") + std::strerror(errno);
        return;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        end.error = std::string("cannot start a child process: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        close(fds[0]);
        workerMain(work, fds[1]);
    }
    close(fds[1]);
    pid_ = pid;
    socket_ = fds[0];
    end.started = true;
}

ContainedWorker::~ContainedWorker()
{
    if (socket_ >= 0) {
        close(socket_);  // the child hears of no more requests and ends
        reap();
    }
}

ChildEnd ContainedWorker::reap()
{
    ChildEnd end;
    end.started = true;
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
    int wstatus = 0;
    while (waitpid(pid_, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            end.started = false;
            end.error = std::string("lost the child process: ") + std::strerror(errno);
            return end;
        }
    }
    end.exited = WIFEXITED(wstatus);
    end.status = end.exited ? WEXITSTATUS(wstatus) : 0;
    end.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    // A child that ended without a word on its job did not succeed.
    if (end.exited && end.status == 0)
        end.status = 1;
    return end;
}

ChildEnd ContainedWorker::run(unsigned char kind, const std::vector<int>& fds,
                              const std::function<void(int, int)>& on_progress)
{
    ChildEnd end;
    if (socket_ < 0 || fds.size() > static_cast<std::size_t>(kMaxFds)) {
        end.error = socket_ < 0 ? "the child process has ended" : "too many files for one job";
        return end;
    }
    iovec io{&kind, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    if (!fds.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    ssize_t n;
    while ((n = sendmsg(socket_, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (n == 1 && followJob(socket_, on_progress)) {
        end.started = true;
        end.exited = true;
        return end;
    }
    return reap();
}

}  // namespace kxrun
