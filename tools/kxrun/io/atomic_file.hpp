// A file that appears under its name complete or not at all.
//
// The data goes to a temporary file in the target's folder (so the final
// rename stays within one file system), which replaces the target only
// after everything was written and closed without error. A failure, an
// exception or any signal that ends the process (a write to a closed pipe
// too) removes the temporary file; only a run killed outright (SIGKILL)
// can leave that temporary, never a partial target.
#pragma once

#include <cstdio>
#include <string>

namespace kxrun {

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file beside `target`. On failure returns false
    // and sets `error` to a one-line reason naming the target.
    bool open(const std::string& target, std::string& error);

    // Open for reading and writing between open() and commit()/discard():
    // a writer may read back or map what it wrote.
    std::FILE* stream() { return stream_; }

    // Closes the temporary file and renames it to the target. False, with a
    // reason, if any write failed or the rename did; the target is then
    // left as it was before and the temporary file is gone.
    bool commit(std::string& error);

    // Removes the temporary file; the target is left as it was.
    void discard();

    const std::string& target() const { return target_; }
    const std::string& temporaryPath() const { return temp_; }

private:
    std::string target_;
    std::string temp_;
    std::FILE* stream_ = nullptr;
    int slot_ = -1;  // entry in the table the signal handler cleans up
};

}  // namespace kxrun
