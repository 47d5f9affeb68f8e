// Runs a program the way a user's shell would and collects what it did.
#pragma once

#include <string>
#include <vector>

namespace kxrun_test {

struct Outcome {
    int exit_code = -1;      // -1 when the program did not exit normally
    int signal = 0;          // the signal that ended it, if one did
    bool timed_out = false;  // killed for running past Launch::timeout_ms
    std::string out;
    std::string err;
};

// How the program is started, beyond its arguments.
struct Launch {
    std::vector<int> closed;             // of descriptors 0, 1, 2: left closed
    bool stdout_to_closed_pipe = false;  // standard output a pipe nobody reads
    long long address_space_bytes = 0;   // RLIMIT_AS when not 0
    long long file_size_bytes = 0;       // RLIMIT_FSIZE (ulimit -f) when not 0
    // The user and group the program runs as when not negative (the
    // caller must be root), with no supplementary groups.
    int uid = -1;
    int gid = -1;
    std::vector<std::string> environment;  // NAME=VALUE added to this process's
    // A signal sent once the folder `signal_folder` holds an entry whose
    // name starts with `signal_prefix` (at once when no folder is named),
    // and `signal_delay_ms` after that; then the program is waited for.
    int signal = 0;
    std::string signal_folder;
    std::string signal_prefix;
    int signal_delay_ms = 0;
    // When not 0: a program still running after so long is taken for hung
    // and killed (SIGKILL), and Outcome::timed_out says so.
    int timeout_ms = 0;
};

// `argv[0]` is the program; it dumps no core. Standard input is empty; output and error go
// to files in `scratch_dir`, read back afterwards.
Outcome runProcess(const std::vector<std::string>& argv, const std::string& scratch_dir,
                   const Launch& launch = {});

// Starts the program, sends SIGINT once `delay_ms` have passed, and waits.
Outcome interruptProcess(const std::vector<std::string>& argv, const std::string& scratch_dir,
                         int delay_ms);

}  // namespace kxrun_test
