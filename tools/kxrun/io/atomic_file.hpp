// A file that appears under its name complete or not at all.
//
// The data goes to a temporary file in the target's folder (so the final
// rename stays within one file system), which replaces the target only
// after everything was written and closed without error. A failure, an
// exception or any signal that ends the process (a write to a closed pipe
// too) removes the temporary file; only a run killed outright (SIGKILL)
// can leave that temporary, never a partial target, and the next file
// opened in that folder removes it (a temporary is named after the host
// and the process that made it, and only those of this host whose
// process is gone are removed).
//
// A target that exists is replaced only where the user could write to
// it, as cp does: the new file gets its mode, and its owner and group
// where the process may give them; one whose owner cannot be kept (another
// user's) is refused. Several files are put in place together with
// place(), restore() and settle(): until settled, each target's old data
// is kept aside and can be put back.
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
    bool commit(std::string& error) { return place(error) && (settle(), true); }

    // The first half of commit(): the new file is under the target's name
    // and the old one, if any, kept aside. False, with a reason, when any
    // write failed or the new file could not be put in place: the target
    // is then as it was, and the temporary file gone.
    bool place(std::string& error);
    // After place(): the old file back under the target's name (or no file,
    // where there was none), the new one removed.
    void restore();
    // After place(): the old file kept aside is removed.
    void settle();

    // Removes the temporary file; the target is left as it was.
    void discard();

    const std::string& target() const { return target_; }
    const std::string& temporaryPath() const { return temp_; }

private:
    // How the old file was kept aside by place(), for restore().
    enum class Placed { No, New, Exchanged, Linked, Moved };

    bool checkTarget(std::string& error);
    bool create(const std::string& dir, std::string& error);
    bool keepAttributes(std::string& error);
    bool putInPlace();

    std::string target_;
    std::string temp_;
    std::string aside_;  // the old file's name while Linked or Moved
    std::FILE* stream_ = nullptr;
    int slot_ = -1;  // entry in the table the signal handler cleans up
    Placed placed_ = Placed::No;
    // The target as open() found it.
    bool existed_ = false;
    unsigned mode_ = 0;
    long long uid_ = -1;
    long long gid_ = -1;
};

}  // namespace kxrun
