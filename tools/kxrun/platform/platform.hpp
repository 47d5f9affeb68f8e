// The few things kxrun needs from the operating system.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace kxrun {

// The folder holding the running executable, without a trailing separator;
// empty when it cannot be found.
std::string executableDir();

// Largest resident set the process has had so far, in bytes; 0 if unknown.
std::size_t peakMemoryBytes();

// True when the stream is an interactive terminal.
bool isTerminal(std::FILE* stream);

// The width of the terminal `stream` writes to, in columns; 80 when it
// cannot be told.
int terminalColumns(std::FILE* stream);

// Opens the null device on each of descriptors 0, 1 and 2 that is closed.
// Called first thing: otherwise the first file the run opens would take a
// missing descriptor, and text meant for standard output or standard error
// would end up inside it.
void openStandardDescriptors();

// Makes a write past the limit on a file's size (ulimit -f) fail with
// EFBIG, reported as any failed write is, instead of ending the process
// without a word (SIGXFSZ's default).
void failWritesPastFileSizeLimit();

// Keeps the address space the process reserves close to what it uses. By
// default the C library gives threads allocator arenas of their own, up to
// eight per core, each reserving 64 MiB as it starts, and each thread a
// stack of 8 MiB: under an address-space limit (ulimit -v) a run fails long
// before it runs out of memory. A few arenas shared by all threads, and
// smaller thread stacks, keep the reservation close to the working set.
void limitAddressSpaceReservations();

// Logical processors; at least 1.
int hardwareThreads();

// Ends the process with `status` once the caller has committed every output
// and written every message: flushes standard output and standard error,
// then ends without running destructors or freeing memory, which the
// system takes back with the process anyway (the freeing of a large run's
// points alone took tens of milliseconds on one thread). A leak-checking
// build checks for leaks first, while the caller's objects are still
// reachable.
[[noreturn]] void endProcess(int status) noexcept;

// Sends everything written to standard output (by this process and by
// plug-ins alike, whether through stdio, iostreams or the descriptor) to the
// null device while it lives, and restores the original output afterwards.
// Flushes standard output on both edges so that no text crosses over.
class StdoutSilencer {
public:
    explicit StdoutSilencer(bool active);
    ~StdoutSilencer();
    StdoutSilencer(const StdoutSilencer&) = delete;
    StdoutSilencer& operator=(const StdoutSilencer&) = delete;

private:
    int saved_ = -1;
};

}  // namespace kxrun
