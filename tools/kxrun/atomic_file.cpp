#include "atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#define KXRUN_GETPID _getpid
#else
#include <unistd.h>
#define KXRUN_GETPID getpid
#endif

namespace kxrun {
namespace {

// Temporary files that exist right now, for the signal handler. A handler
// may only use async-signal-safe calls, so the paths live in fixed buffers
// and a slot is published by an atomic flag after its path is complete.
constexpr int kSlots = 8;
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
    for (int sig : {
             SIGINT, SIGTERM
#if !defined(_WIN32)
                 ,
                 SIGHUP
#endif
         }) {
        auto previous = std::signal(sig, removeTemporariesAndDie);
        // Leave a signal alone that the caller chose to ignore.
        if (previous == SIG_IGN)
            std::signal(sig, SIG_IGN);
    }
}

// -1 when the table is full or the path too long: the file is then still
// removed on every ordinary path, only not from a signal handler.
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
    // A hidden name of its own per process and attempt, created exclusively
    // so that an existing file is never truncated by mistake.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = dir + "." + base + ".kxrun-" + std::to_string(KXRUN_GETPID()) + "-" +
                std::to_string(attempt) + ".tmp";
        slot_ = claimSlot(temp_);
        errno = 0;
        stream_ = std::fopen(temp_.c_str(), "wbx");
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
