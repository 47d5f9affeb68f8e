#include "io/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#define KXRUN_GETPID _getpid
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#define KXRUN_GETPID getpid
#endif

namespace kxrun {
namespace {

// Temporary files that exist right now, for the signal handler. A handler
// may only use async-signal-safe calls, so the paths live in fixed buffers
// and a slot is published by an atomic flag after its path is complete.
// Enough for a turntable's frames (at most 360) beside the other outputs.
constexpr int kSlots = 512;
constexpr std::size_t kPathMax = 4096;
char g_paths[kSlots][kPathMax];
std::atomic<bool> g_claimed[kSlots];  // owned by an AtomicFile
std::atomic<bool> g_ready[kSlots];    // path complete: the handler may remove it
std::atomic<bool> g_handlers_installed{false};

void removePath(const char* path)
{
#if defined(_WIN32)
    std::remove(path);
#else
    unlink(path);  // async-signal-safe, unlike remove()
#endif
}

#if defined(_WIN32)
extern "C" void removeTemporariesAndDie(int sig)
{
    for (int i = 0; i < kSlots; ++i) {
        if (g_ready[i].load())
            removePath(g_paths[i]);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void installHandlers()
{
    if (g_handlers_installed.exchange(true))
        return;
    for (int sig : {SIGINT, SIGTERM, SIGBREAK, SIGABRT}) {
        auto previous = std::signal(sig, removeTemporariesAndDie);
        if (previous == SIG_IGN)
            std::signal(sig, SIG_IGN);
    }
}
#else
// Every signal whose default action ends the process (SIGKILL and SIGSTOP
// cannot be caught). The faults among them may come with a handler of
// someone else's (a sanitizer's, say): that one runs afterwards.
constexpr int kFatalSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGPOLL)
    SIGPOLL,
#endif
};
constexpr int kMaxSignal = 65;
struct sigaction g_previous[kMaxSignal];

extern "C" void removeTemporariesAndDie(int sig)
{
    const int saved = errno;
    for (int i = 0; i < kSlots; ++i) {
        if (g_ready[i].load())
            removePath(g_paths[i]);
    }
    // The action there was before ours, then the signal again: the process
    // ends as the signal would have ended it, or that handler takes over.
    sigaction(sig, &g_previous[sig], nullptr);
    errno = saved;
    raise(sig);
}

void installHandler(int sig)
{
    if (sig <= 0 || sig >= kMaxSignal)
        return;
    struct sigaction ours {};
    ours.sa_handler = removeTemporariesAndDie;
    sigfillset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    struct sigaction previous {};
    if (sigaction(sig, nullptr, &previous) != 0)
        return;
    // Leave a signal alone that the caller chose to ignore.
    if (previous.sa_handler == SIG_IGN && (previous.sa_flags & SA_SIGINFO) == 0)
        return;
    g_previous[sig] = previous;
    sigaction(sig, &ours, nullptr);
}

void installHandlers()
{
    if (g_handlers_installed.exchange(true))
        return;
    for (int sig : kFatalSignals)
        installHandler(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        installHandler(sig);
}
#endif

// -1 when the table is full or the path too long.
int claimSlot(const std::string& path)
{
    if (path.size() >= kPathMax)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!g_claimed[i].compare_exchange_strong(expected, true))
            continue;
        std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
        g_ready[i].store(true);
        return i;
    }
    return -1;
}

void releaseSlot(int slot)
{
    if (slot < 0)
        return;
    g_ready[slot].store(false);
    g_claimed[slot].store(false);
}

bool renameOver(const std::string& from, const std::string& to)
{
#if defined(_WIN32)
    auto wide = [](const std::string& s) {
        int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
        std::wstring w(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
        return w;
    };
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    // Over an existing file, ext4 writes the new file's data out at once
    // as the rename happens (a safeguard for programs that replace files
    // without fsync), which costs about as much again as writing it.
    // Swapping the two names is just as atomic and escapes that; the old
    // data, now under the temporary name, is then dropped. No target yet,
    // or a file system that cannot swap: a plain rename.
    // Only a regular file is swapped out; anything else (a folder, say)
    // is swapped back and left to the plain rename to refuse.
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
        if (lstat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            unlink(from.c_str());
            return true;
        }
        renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE);
    }
#endif
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::open(const std::string& target, std::string& error)
{
    discard();
    installHandlers();
    target_ = target;
    std::size_t slash = target.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        error = "cannot write " + target + ": not a file name";
        return false;
    }
    // A short hidden name of its own per process and file, created
    // exclusively so that an existing file is never truncated by mistake.
    // It does not repeat the target's name: a target whose name is as long
    // as the file system allows still gets a temporary beside it.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = dir + ".kxrun-" + std::to_string(KXRUN_GETPID()) + "-" +
                std::to_string(counter.fetch_add(1)) + ".tmp";
        slot_ = claimSlot(temp_);
        if (slot_ < 0) {
            // A temporary the signal handler cannot see could be left
            // behind by a signal: refuse it instead.
            error = "cannot write " + target + ": more than " + std::to_string(kSlots) +
                    " outputs at once";
            temp_.clear();
            return false;
        }
        errno = 0;
        stream_ = std::fopen(temp_.c_str(), "w+bx");
        if (stream_ != nullptr)
            return true;
        int err = errno;
        releaseSlot(slot_);
        slot_ = -1;
        if (err != EEXIST) {
            error = "cannot write " + target + ": " + std::strerror(err);
            temp_.clear();
            return false;
        }
    }
    error = "cannot write " + target + ": no free temporary name beside it";
    temp_.clear();
    return false;
}

bool AtomicFile::commit(std::string& error)
{
    if (stream_ == nullptr) {
        error = "cannot write " + target_ + ": not open";
        return false;
    }
    int err = EIO;
    bool ok = std::ferror(stream_) == 0;
    if (std::fflush(stream_) != 0) {
        ok = false;
        err = errno;
    }
    if (std::fclose(stream_) != 0 && ok) {
        ok = false;
        err = errno;
    }
    stream_ = nullptr;
    if (ok && !renameOver(temp_, target_)) {
        ok = false;
        err = errno != 0 ? errno : EIO;
    }
    if (!ok) {
        error = "cannot write " + target_ + ": " + std::strerror(err);
        discard();
        return false;
    }
    releaseSlot(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
}

void AtomicFile::discard()
{
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temp_.empty()) {
        removePath(temp_.c_str());
        temp_.clear();
    }
    releaseSlot(slot_);
    slot_ = -1;
}

}  // namespace kxrun
