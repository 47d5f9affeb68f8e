#include "run_process.hpp"

#include "files.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kxrun_test {
namespace {

pid_t start(const std::vector<std::string>& argv, const std::string& out, const std::string& err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

Outcome finish(pid_t pid, const std::string& out, const std::string& err)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    Outcome o;
    if (WIFEXITED(status))
        o.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        o.signal = WTERMSIG(status);
    o.out = slurp(out);
    o.err = slurp(err);
    return o;
}

}  // namespace

Outcome runProcess(const std::vector<std::string>& argv, const std::string& scratch_dir)
{
    const std::string out = scratch_dir + "/.stdout";
    const std::string err = scratch_dir + "/.stderr";
    Outcome o = finish(start(argv, out, err), out, err);
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    return o;
}

Outcome interruptProcess(const std::vector<std::string>& argv, const std::string& scratch_dir,
                         int delay_ms)
{
    const std::string out = scratch_dir + "/.stdout";
    const std::string err = scratch_dir + "/.stderr";
    const pid_t pid = start(argv, out, err);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(pid, SIGINT);
    Outcome o = finish(pid, out, err);
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    return o;
}

}  // namespace kxrun_test
