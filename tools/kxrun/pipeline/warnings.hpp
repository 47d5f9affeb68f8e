// Warnings of a run: one line each on standard error (none with --quiet),
// for a command line that is legal but most likely not what was meant, and
// for a run that produced nothing. They never change the exit status.
#pragma once

#include "cli/args.hpp"
#include "cli/progress.hpp"

#include <kx/host.hpp>

#include <string>
#include <vector>

namespace kxrun {

// What the command line asks for that will have no effect, one line each.
std::vector<std::string> commandLineWarnings(const Options& o);

// Reports commandLineWarnings(o).
void warnBeforeExpanding(const Options& o);

// Reports a node that produced no points.
void warnAfterExpanding(const Options& o, const kx::Node& node, const RunSummary& summary);

}  // namespace kxrun
