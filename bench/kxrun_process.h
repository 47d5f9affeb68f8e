// The kxrun binary run as a user runs it, for benchmarks of whole runs: its
// wall time and its peak resident memory.
#pragma once

#include <string>
#include <vector>

struct KxrunCost {
    double seconds = 0.0;
    double peak_mib = 0.0;
    double cpu_seconds = 0.0;  // user and system time of the run
    bool ok = false;           // exit status 0
};

// Runs `kxrun -q ARGS...` (KXRUN_EXE) with standard error sent to /dev/null
// and waits for it.
KxrunCost runKxrun(const std::vector<std::string>& args);

// The same for any program: argv[0] is its path.
KxrunCost runProgram(std::vector<std::string> argv);
