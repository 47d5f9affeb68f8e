/*
 * Runs a program as a child process and reports how it ended and what it wrote. The parent
 * prepares the argument and environment arrays and forks; the child sets up its descriptors,
 * limits and ids and then executes the program, while the parent optionally sends a signal and
 * waits for the end. Output passes through two fixed file names in the scratch folder, which are
 * read and removed after the child has ended, so runs that overlap need separate folders.
 */
#include "run_process.hpp"

#include "files.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kxrun_test {
namespace {

bool isClosed(const Launch& launch, int fd)
{
    for (int c : launch.closed) {
        if (c == fd)
            return true;
    }
    return false;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeProgram(char* const* args, char* const* env, const std::string& out,
                                const std::string& err, const Launch& launch, int pipe_write)
{
    const int in_fd = open("/dev/null", O_RDONLY);
    const int out_fd =
        pipe_write >= 0 ? pipe_write : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0)
        _exit(126);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // A number of 2 or below is itself a standard stream by now and has to stay open.
    for (int fd : {in_fd, out_fd, err_fd}) {
        if (fd > 2)
            close(fd);
    }
    // Closing comes after the opens, since open takes the lowest free number and would fill the
    // gap again.
    for (int fd = 0; fd <= 2; ++fd) {
        if (isClosed(launch, fd))
            close(fd);
    }
    // Limits survive execve, so they bind the program itself; with the hard limit equal to the
    // soft one, an unprivileged program cannot raise them again.
    if (launch.address_space_bytes > 0) {
        const rlimit limit{static_cast<rlim_t>(launch.address_space_bytes),
                           static_cast<rlim_t>(launch.address_space_bytes)};
        setrlimit(RLIMIT_AS, &limit);
    }
    if (launch.file_size_bytes > 0) {
        const rlimit limit{static_cast<rlim_t>(launch.file_size_bytes),
                           static_cast<rlim_t>(launch.file_size_bytes)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Groups go before the user: once setuid has given up root, the process may no longer change
    // them. A negative id means leave it as it is, since 0 is a real id.
    if (launch.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(launch.gid) != 0))
        _exit(125);
    if (launch.uid >= 0 && setuid(launch.uid) != 0)
        _exit(125);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // An ignored signal stays ignored across execve, so the default is restored here whatever the
    // parent had set.
    signal(SIGPIPE, SIG_DFL);
    execve(args[0], args, env);
    // Reached only when execve fails. _exit skips the exit handlers and buffered output that the
    // child copied from the parent.
    _exit(127);
}

bool hasEntry(const std::string& folder, const std::string& prefix)
{
    std::error_code ec;
    // With the error code, a folder that cannot be opened yields an empty range, so a caller can
    // poll before it exists.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

// Waits for the file if a folder is given, then for the delay, then sends the signal. After 60
// seconds without the file the signal is sent all the same.
void signalWhenReady(pid_t pid, const Launch& launch)
{
    if (launch.signal == 0)
        return;
    if (!launch.signal_folder.empty()) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!hasEntry(launch.signal_folder, launch.signal_prefix) &&
               std::chrono::steady_clock::now() < give_up) {
            int status = 0;
            // A match here has already reaped the child, so its pid must not be signalled or
            // waited for again; throwing prevents both.
            if (waitpid(pid, &status, WNOHANG) == pid)
                throw std::runtime_error("the program ended before the file appeared");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(launch.signal_delay_ms));
    ::kill(pid, launch.signal);
}

}  // namespace

namespace {

// The program's wait status; one that runs past `timeout_ms` (when not 0)
// is killed first.
int waitFor(pid_t pid, int timeout_ms, bool& timed_out)
{
    int status = 0;
    if (timeout_ms > 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > end) {
                timed_out = true;
                ::kill(pid, SIGKILL);
                // The blocking wait below still has to reap the killed child and fetch its status.
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!timed_out)
            return status;
    }
    // Tries again when a signal handler interrupts the wait.
    while (waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

}  // namespace

Outcome runProcess(const std::vector<std::string>& argv, const std::string& scratch_dir,
                   const Launch& launch)
{
    const std::string out = scratch_dir + "/.stdout";
    const std::string err = scratch_dir + "/.stderr";
    // These pointers borrow from argv and launch, which outlive the call. execve needs the closing
    // null and does no PATH search, so argv[0] must be a path.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.push_back(*e);
    for (const std::string& e : launch.environment)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    int pipe_fds[2] = {-1, -1};
    if (launch.stdout_to_closed_pipe && pipe(pipe_fds) != 0)
        throw std::runtime_error("cannot make a pipe");

    // Both arrays are complete before the fork, because allocating in the child could deadlock on
    // a lock held by another thread of the parent.
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("cannot start " + argv[0]);
    if (pid == 0) {
        // If the child kept this read end, the pipe would still have a reader and its writes would
        // succeed.
        if (pipe_fds[0] >= 0)
            close(pipe_fds[0]);
        becomeProgram(args.data(), env.data(), out, err, launch, pipe_fds[1]);
    }
    if (pipe_fds[0] >= 0) {
        // Nobody will read: the program's first write to it fails.
        close(pipe_fds[0]);
        close(pipe_fds[1]);
    }
    signalWhenReady(pid, launch);
    Outcome o;
    // The timeout starts only now, so time spent in signalWhenReady does not count towards it.
    const int status = waitFor(pid, launch.timeout_ms, o.timed_out);
    if (WIFEXITED(status))
        o.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        o.signal = WTERMSIG(status);
    o.out = slurp(out);
    o.err = slurp(err);
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    return o;
}

Outcome interruptProcess(const std::vector<std::string>& argv, const std::string& scratch_dir,
                         int delay_ms)
{
    Launch launch;
    launch.signal = SIGINT;
    launch.signal_delay_ms = delay_ms;
    return runProcess(argv, scratch_dir, launch);
}

}  // namespace kxrun_test
