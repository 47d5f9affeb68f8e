// Standard output captured through a pipe while the plug-in runs.
//
// A plug-in writes its text wherever standard output goes, through stdio,
// iostreams or the descriptor, from any of its threads. While a capture
// lives, descriptor 1 is the write end of a pipe, and a thread of its own
// reads the other end at once and hands on each line as it completes: the
// plug-in never waits on a full pipe, and no text is lost. Afterwards
// descriptor 1 is what it was.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace kxrun {

class StdoutCapture {
public:
    // Called on the reader thread with each line, without its line end; a
    // last line without one comes when the capture ends.
    using LineHandler = std::function<void(std::string_view line)>;

    // Throws std::runtime_error when the pipe or the thread cannot be made.
    // `fd` 2 captures standard error the same way.
    explicit StdoutCapture(LineHandler on_line, int fd = 1);
    // Restores standard output, then waits until every line was handled.
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // The standard output the capture replaced, to forward lines to.
    std::FILE* original() const { return original_; }

    // Restores standard output and waits for the reader (once).
    void end();

private:
    void readLoop(int fd) noexcept;

    LineHandler on_line_;
    int fd_ = 1;
    int saved_ = -1;
    int read_fd_ = -1;
    std::FILE* original_ = nullptr;
    std::thread reader_;
};

}  // namespace kxrun
