// Shared set-up of the benchmarks: the plug-in loaded through the host, and
// its standard-output text kept out of the benchmark's report.
#pragma once

#include "kx/host.hpp"

#include <cstdint>

// The mandelbulb type; aborts when the plug-in does not load.
const kx::NodeType& benchMandelbulbType();

// Sends standard output to the null device while alive.
class QuietStdout {
public:
    QuietStdout();
    ~QuietStdout();
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_;
};

// The process's peak resident memory so far, in bytes.
uint64_t peakResidentBytes();
