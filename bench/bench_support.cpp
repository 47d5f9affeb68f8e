#include "bench_support.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#include <psapi.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

const kx::NodeType& benchMandelbulbType()
{
    static const kx::NodeType* type = [] {
        const kx::LoadResult r = kx::loadPlugins({BULBSCATTER_PLUGIN_PATH});
        const kx::NodeType* t = kx::findNodeType("mandelbulb");
        if (t == nullptr) {
            for (const std::string& e : r.errors)
                std::cerr << e << "\n";
            std::abort();
        }
        return t;
    }();
    return *type;
}

QuietStdout::QuietStdout()
{
    std::fflush(stdout);
#if defined(_WIN32)
    saved_ = _dup(1);
    const int null_fd = _open("NUL", _O_WRONLY);
    _dup2(null_fd, 1);
    _close(null_fd);
#else
    saved_ = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
#endif
}

QuietStdout::~QuietStdout()
{
    std::fflush(stdout);
#if defined(_WIN32)
    _dup2(saved_, 1);
    _close(saved_);
#else
    dup2(saved_, 1);
    close(saved_);
#endif
}

uint64_t peakResidentBytes()
{
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakWorkingSetSize;
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
#if defined(__APPLE__)
    return (uint64_t)usage.ru_maxrss;
#else
    return (uint64_t)usage.ru_maxrss * 1024u;
#endif
#endif
}
