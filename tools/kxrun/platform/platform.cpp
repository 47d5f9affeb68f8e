/*
 * Wraps the few operating-system calls kxrun needs, with the branch for each platform chosen by
 * the preprocessor. The queries report failure through a fallback value (an empty folder, 0 bytes,
 * 80 columns, 1 thread), so a caller needs no error path. The setters change state the whole
 * process shares: descriptors 0 to 2, a signal's disposition, allocator and thread defaults. They
 * act on what happens after them, so they belong before the first file is opened and the first
 * thread started. The silencer swaps descriptor 1 itself and holds a duplicate of the original
 * until it is destroyed.
 */
#include "platform/platform.hpp"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#if defined(_WIN32)
// windows.h first: psapi.h uses its types. (A block of its own, so that
// sorting the includes keeps the order.)
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <psapi.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#if defined(__APPLE__)
#include <climits>
#include <cstdlib>
#include <mach-o/dyld.h>
#endif

namespace kxrun {
namespace {

// Cuts at the last separator of either kind: "/opt/bin/kxrun" gives "/opt/bin". For "/kxrun" the
// slash is kept, because an empty result means that no folder was found.
std::string parentOf(const std::string& path)
{
    std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return {};
    if (slash == 0)
        return path.substr(0, 1);
    return path.substr(0, slash);
}

}  // namespace

std::string executableDir()
{
#if defined(_WIN32)
    std::vector<wchar_t> buf(MAX_PATH);
    while (true) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return {};
        // A path that does not fit is cut and n equals the buffer's size, so only a smaller n
        // proves the path whole; otherwise the buffer doubles and the call is repeated.
        if (n < buf.size()) {
            int len = WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(n), nullptr, 0,
                                          nullptr, nullptr);
            std::string utf8(static_cast<std::size_t>(len), '\0');
            WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(n), utf8.data(), len,
                                nullptr, nullptr);
            return parentOf(utf8);
        }
        buf.resize(buf.size() * 2);
    }
#elif defined(__APPLE__)
    uint32_t size = 0;
    // Without room for the path this call only stores the needed size in `size`.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buf(size + 1, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0)
        return {};
    char resolved[PATH_MAX];
    // Symbolic links are resolved so that the folder is the real file's; if that fails, the path
    // as the loader reported it still serves.
    if (realpath(buf.data(), resolved) == nullptr)
        return parentOf(buf.data());
    return parentOf(resolved);
#else
    std::vector<char> buf(4096);
    while (true) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return {};
        // readlink cuts silently and adds no terminator: a result of 4096 bytes in the first
        // buffer may be incomplete, so it is read again with 8192.
        if (static_cast<std::size_t>(n) < buf.size())
            return parentOf(std::string(buf.data(), static_cast<std::size_t>(n)));
        buf.resize(buf.size() * 2);
    }
#endif
}

std::size_t peakMemoryBytes()
{
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return counters.PeakWorkingSetSize;
#else
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
#if defined(__APPLE__)
    return static_cast<std::size_t>(usage.ru_maxrss);  // bytes there
#else
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;  // kilobytes here
#endif
#endif
}

bool isTerminal(std::FILE* stream)
{
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

int terminalColumns(std::FILE* stream)
{
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    // Both window edges are inclusive: Left 0 and Right 119 make 120 columns.
    if (GetConsoleScreenBufferInfo(h, &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    // The call can succeed with a width of 0 when the terminal was never given a size; that falls
    // through to 80.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    return 80;
}

void openStandardDescriptors()
{
#if !defined(_WIN32)
    for (int fd = 0; fd <= 2; ++fd) {
        // Ascending order matters: with 0 and 1 both closed, 0 is filled first, so the next open()
        // lands on 1.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() takes the lowest free descriptor, which is this one.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0)
            close(opened);
    }
#endif
}

void failWritesPastFileSizeLimit()
{
#if defined(SIGXFSZ)
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void limitAddressSpaceReservations()
{
#if defined(__GLIBC__)
    // Contention on so few arenas is low: the hot loops allocate little,
    // the point lists grow by doubling.
    mallopt(M_ARENA_MAX, 4);
#endif
#if defined(__linux__)
    // The plug-in's workers and kxrun's own threads keep little on the
    // stack; 1 MiB leaves a wide margin.
    pthread_attr_t attr;
    // Starts from the current defaults so that only the stack size changes; threads already
    // running keep their stacks.
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_setstacksize(&attr, std::size_t(1) << 20);
        pthread_setattr_default_np(&attr);
        pthread_attr_destroy(&attr);
    }
#endif
}

void endProcess(int status) noexcept
{
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    // Called by hand because _exit skips the exit handlers, where this check would otherwise run.
    __lsan_do_leak_check();
#endif
#if defined(_WIN32)
    std::_Exit(status);
#else
    // _exit rather than _Exit: the thread sanitizer's hook on it still
    // gives a run with reported races its failing status.
    _exit(status);
#endif
}

int hardwareThreads()
{
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

StdoutSilencer::StdoutSilencer(bool active)
{
    if (!active)
        return;
    std::cout.flush();
    std::fflush(stdout);
#if defined(_WIN32)
    int null_fd = _open("NUL", _O_WRONLY);
    if (null_fd < 0)
        return;
    saved_ = _dup(_fileno(stdout));
    // _dup2 returns 0 on success, whereas dup2 below returns the descriptor, hence the different
    // tests. If the swap fails, the duplicate is dropped and saved_ goes back to -1, so the
    // destructor restores nothing.
    if (saved_ >= 0 && _dup2(null_fd, _fileno(stdout)) != 0) {
        _close(saved_);
        saved_ = -1;
    }
    _close(null_fd);
#else
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0)
        return;
    // The duplicate closes on exec, so a program started meanwhile inherits the null device as its
    // output but not the original.
    saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ >= 0 && dup2(null_fd, STDOUT_FILENO) < 0) {
        close(saved_);
        saved_ = -1;
    }
    close(null_fd);
#endif
}

StdoutSilencer::~StdoutSilencer()
{
    if (saved_ < 0)
        return;
    // Text still buffered was written while silenced: it must drain to the null device before
    // descriptor 1 is put back.
    std::cout.flush();
    std::fflush(stdout);
#if defined(_WIN32)
    _dup2(saved_, _fileno(stdout));
    _close(saved_);
#else
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
#endif
}

}  // namespace kxrun
