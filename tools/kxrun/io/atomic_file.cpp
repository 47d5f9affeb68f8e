#include "io/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#define KXRUN_GETPID _getpid
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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

#if defined(_WIN32)
std::wstring wide(const std::string& s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    return w;
}
#endif

// Renames `from` to `to`, replacing what is there.
bool renameOver(const std::string& from, const std::string& to)
{
#if defined(_WIN32)
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool exists(const std::string& path)
{
#if defined(_WIN32)
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
#endif
}

// True for a folder itself (not a link to one): what a replace must refuse
// rather than move aside.
bool isFolder(const std::string& path)
{
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
#else
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

// This host's name as a temporary's name holds it: no separators.
std::string hostTag()
{
    char name[256] = {};
#if defined(_WIN32)
    DWORD size = sizeof name - 1;
    if (!GetComputerNameA(name, &size))
        name[0] = '\0';
#else
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = '\0';
#endif
    std::string tag;
    for (const char* c = name; *c != '\0' && tag.size() < 64; ++c)
        tag += (*c == '/' || *c == '\\' || *c == '.') ? '_' : *c;
    return tag.empty() ? std::string("host") : tag;
}

const std::string& host()
{
    static const std::string tag = hostTag();
    return tag;
}

constexpr const char* kTempPrefix = ".kxrun-";
constexpr const char* kTempSuffix = ".tmp";

#if !defined(_WIN32)
// The process id in a temporary's name ".kxrun-HOST-PID-N.tmp" of this
// host; 0 when the name is not one of those.
long pidInName(const std::string& name)
{
    const std::string prefix = kTempPrefix + host() + "-";
    const std::string suffix = kTempSuffix;
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::string rest =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size() ||
        rest.find_first_not_of("0123456789-") != std::string::npos ||
        rest.find('-', dash + 1) != std::string::npos)
        return 0;
    return std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
}
#endif

#if !defined(_WIN32)
bool processGone(long pid)
{
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}
#endif

// Temporaries in `dir` that runs on this host left when they were killed
// outright: their process is gone, so nothing will ever commit or remove
// them. Those of live processes, of other hosts sharing the folder and
// every other file are left alone.
void removeStaleTemporaries(const std::string& dir)
{
#if defined(_WIN32)
    (void)dir;  // a file still open cannot be removed there: none is left behind open
#else
    // The system's own calls: the library's folder iterator may end the
    // process when memory runs out while it reads an entry.
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(dir.empty() ? "." : dir.c_str()), &closedir);
    if (folder == nullptr)
        return;
    while (const dirent* entry = readdir(folder.get())) {
        const long pid = pidInName(entry->d_name);
        if (pid > 0 && pid != static_cast<long>(KXRUN_GETPID()) && processGone(pid))
            removePath((dir + entry->d_name).c_str());
    }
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
    placed_ = Placed::No;
    std::size_t slash = target.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        error = "cannot write " + target + ": not a file name";
        return false;
    }
    if (!checkTarget(error))
        return false;
    removeStaleTemporaries(dir);
    if (!create(dir, error))
        return false;
    if (!keepAttributes(error)) {
        discard();
        return false;
    }
    return true;
}

// The target, if there is one, must be a file the user could write to.
bool AtomicFile::checkTarget(std::string& error)
{
    existed_ = false;
#if !defined(_WIN32)
    struct stat st {};
    if (lstat(target_.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
        error = "cannot write " + target_ + ": " + std::strerror(errno) +
                " (the file is not writable by this user; it was left as it was)";
        return false;
    }
    existed_ = true;
    mode_ = static_cast<unsigned>(st.st_mode & 07777);
    uid_ = static_cast<long long>(st.st_uid);
    gid_ = static_cast<long long>(st.st_gid);
#else
    (void)error;  // replaced as the system allows it
#endif
    return true;
}

// A short hidden name of its own per host, process and file, created
// exclusively so that an existing file is never truncated by mistake. It
// does not repeat the target's name: a target whose name is as long as
// the file system allows still gets a temporary beside it.
bool AtomicFile::create(const std::string& dir, std::string& error)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = dir + kTempPrefix + host() + "-" + std::to_string(KXRUN_GETPID()) + "-" +
                std::to_string(counter.fetch_add(1)) + kTempSuffix;
        slot_ = claimSlot(temp_);
        if (slot_ < 0) {
            // A temporary the signal handler cannot see could be left
            // behind by a signal: refuse it instead.
            error = "cannot write " + target_ + ": more than " + std::to_string(kSlots) +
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
            error = "cannot write " + target_ + ": " + std::strerror(err);
            temp_.clear();
            return false;
        }
    }
    error = "cannot write " + target_ + ": no free temporary name beside it";
    temp_.clear();
    return false;
}

// The new file gets the old one's owner and group, then its mode (a change
// of owner clears the set-id bits). An owner that cannot be kept is
// another user's file: refused. A group that cannot be kept leaves the
// new file in the user's own group, without the set-id bits.
bool AtomicFile::keepAttributes(std::string& error)
{
#if !defined(_WIN32)
    if (!existed_)
        return true;
    const int fd = fileno(stream_);
    unsigned mode = mode_;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = "cannot write " + target_ + ": " + std::strerror(errno);
        return false;
    }
    if (static_cast<long long>(st.st_uid) != uid_ &&
        fchown(fd, static_cast<uid_t>(uid_), static_cast<gid_t>(gid_)) != 0) {
        error = "cannot write " + target_ +
                ": it belongs to another user, whom its replacement could not keep as its owner";
        return false;
    }
    if (fstat(fd, &st) == 0 && static_cast<long long>(st.st_gid) != gid_ &&
        fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(gid_)) != 0)
        mode &= ~static_cast<unsigned>(S_ISUID | S_ISGID);
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        error = "cannot write " + target_ + ": " + std::strerror(errno);
        return false;
    }
#else
    (void)error;
#endif
    return true;
}

bool AtomicFile::place(std::string& error)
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
    if (!ok) {
        error = "cannot write " + target_ + ": " + std::strerror(err);
        discard();
        return false;
    }
    // Complete, but the name may still fail: a folder that needs a block
    // the disk lacks for the new name, say.
    errno = 0;
    if (!putInPlace()) {
        err = errno != 0 ? errno : EIO;
        error = "cannot put " + target_ + " in place: " + std::strerror(err);
        discard();
        return false;
    }
    return true;
}

// The new file under the target's name, the old one's data kept: swapped
// with the temporary where the file system can (Linux), else linked to a
// name aside and then replaced, else (no hard links) renamed aside. Only a
// regular file is swapped out; anything else is swapped back and left to
// the plain rename, which refuses a folder.
bool AtomicFile::putInPlace()
{
    if (!exists(target_)) {
        placed_ = Placed::New;
        if (renameOver(temp_, target_))
            return true;
        placed_ = Placed::No;
        return false;
    }
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    struct stat st {};
    // Over an existing file, ext4 writes the new file's data out at once
    // as a plain rename happens (a safeguard for programs that replace
    // files without fsync), which costs about as much again as writing
    // it; the swap escapes that, and keeps the old data under the
    // temporary's name until settle().
    if (lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
        if (lstat(temp_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            placed_ = Placed::Exchanged;
            return true;
        }
        renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE);
    }
#endif
    // A folder is never moved aside: the plain rename refuses it.
    if (isFolder(target_))
        return renameOver(temp_, target_);
    aside_ = temp_.substr(0, temp_.size() - std::strlen(kTempSuffix)) + "-old" + kTempSuffix;
#if !defined(_WIN32)
    if (link(target_.c_str(), aside_.c_str()) == 0) {
        if (renameOver(temp_, target_)) {
            placed_ = Placed::Linked;
            return true;
        }
        const int err = errno;
        removePath(aside_.c_str());
        aside_.clear();
        errno = err;
        return false;
    }
#endif
    if (!renameOver(target_, aside_)) {
        aside_.clear();
        return false;
    }
    if (renameOver(temp_, target_)) {
        placed_ = Placed::Moved;
        return true;
    }
    const int err = errno;
    renameOver(aside_, target_);
    aside_.clear();
    errno = err;
    return false;
}

void AtomicFile::restore()
{
    switch (placed_) {
    case Placed::New:
        // The new file goes back under the temporary's name, to be removed.
        renameOver(target_, temp_);
        break;
    case Placed::Exchanged:
#if defined(__linux__) && defined(RENAME_EXCHANGE)
        renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE);
#endif
        break;
    case Placed::Linked:
    case Placed::Moved:
        renameOver(aside_, target_);
        aside_.clear();
        break;
    case Placed::No:
        break;
    }
    placed_ = Placed::No;
    discard();
}

void AtomicFile::settle()
{
    if (placed_ == Placed::Exchanged)
        removePath(temp_.c_str());  // the old data
    if (!aside_.empty())
        removePath(aside_.c_str());
    aside_.clear();
    placed_ = Placed::No;
    releaseSlot(slot_);
    slot_ = -1;
    temp_.clear();
}

void AtomicFile::discard()
{
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (placed_ != Placed::No) {
        // Placed, but the run gave up before settling: the old file back.
        restore();
        return;
    }
    if (!temp_.empty()) {
        removePath(temp_.c_str());
        temp_.clear();
    }
    releaseSlot(slot_);
    slot_ = -1;
}

}  // namespace kxrun
