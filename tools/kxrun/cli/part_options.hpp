// The options that spread one run over several processes: --part K/N
// expands one share of the node's chunks into a part file, and --merge
// joins the part files of a run into the file the whole run writes.
#pragma once

#include "cli/args.hpp"

#include <string>

namespace kxrun {

// The --part value, K/N with 1 <= K <= N <= kMaxParts. Throws UsageError
// naming `shown` otherwise.
PartChoice parsePart(const std::string& shown, const std::string& value);

// Refuses (UsageError) with --part every output that needs the whole
// cloud at once: a part writes its own share's points as PLY and nothing
// else.
void checkPartOptions(const Options& o);

// Refuses (UsageError) a --merge without part files or without a PLY
// output, and every option that would make its output differ from the
// whole run's file.
void checkMergeOptions(const Options& o);

}  // namespace kxrun
