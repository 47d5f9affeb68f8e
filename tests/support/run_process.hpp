// Runs a program the way a user's shell would and collects what it did.
#pragma once

#include <string>
#include <vector>

namespace kxrun_test {

struct Outcome {
    int exit_code = -1;  // -1 when the program did not exit normally
    int signal = 0;      // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// `argv[0]` is the program. Standard input is empty; output and error go
// to files in `scratch_dir`, read back afterwards.
Outcome runProcess(const std::vector<std::string>& argv, const std::string& scratch_dir);

// Starts the program, sends SIGINT once `delay_ms` have passed, and waits.
Outcome interruptProcess(const std::vector<std::string>& argv, const std::string& scratch_dir,
                         int delay_ms);

}  // namespace kxrun_test
