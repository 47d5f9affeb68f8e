// kxrun --merge PART.ply ... -o FILE.ply: joins the part files of one run
// (see parts.hpp) into exactly the file the whole run writes.
#pragma once

#include "cli/args.hpp"
#include "pipeline/parts.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kxrun {

// What the merge reads of a part file's header, once checked.
struct PartFile {
    std::string path;
    PartRecord record;
    std::vector<std::string> run_comments;  // the whole run's, before the part line
    std::string radius_name;
    std::uint64_t header_bytes = 0;
    std::uint64_t points = 0;
};

// The header of the part file at `path`. Throws UsageError naming the file
// for one kxrun did not write as a part, or one cut short.
PartFile readPartFile(const std::string& path);

// The parts in order, each checked against the others: one run, every
// part of it exactly once. Throws UsageError naming the part otherwise.
std::vector<PartFile> checkedParts(const std::vector<std::string>& paths);

// The whole merge; returns the exit status after reporting any failure.
// Bad parts are exit 2 with nothing written.
int mergeParts(const Options& o);

}  // namespace kxrun
