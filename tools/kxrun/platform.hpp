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

// Logical processors; at least 1.
int hardwareThreads();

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
