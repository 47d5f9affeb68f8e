/*
 * Runs a program as a child process and measures its cost: the parent forks, the child replaces
 * itself with the program, and the parent waits and reads that one child's resource usage.
 */
#include "kxrun_process.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <utility>

KxrunCost runKxrun(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{KXRUN_EXE, "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(std::move(argv));
}

KxrunCost runProgram(std::vector<std::string> argv)
{
    // execv takes a null-terminated array of mutable pointers; these point into argv's strings, so
    // argv must not change from here on.
    std::vector<char*> raw;
    for (std::string& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (std::freopen("/dev/null", "w", stderr) == nullptr)
            _exit(126);
        execv(raw[0], raw.data());
        // Reached only when execv fails; the non-zero status leaves ok false.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    KxrunCost cost;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return cost;
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Linux gives ru_maxrss in KiB.
    cost.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + 1e-6 * double(t.tv_usec);
    };
    cost.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return cost;
}
