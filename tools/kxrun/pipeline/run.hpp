// A whole kxrun run from a parsed command line.
#pragma once

#include "cli/args.hpp"

namespace kxrun {

// Runs the stages and returns the exit status: 0 done, 1 a run-time
// failure, 2 a command line the node type refuses. Every failure has been
// reported as one line on standard error; nothing throws.
int run(const Options& o);

}  // namespace kxrun
