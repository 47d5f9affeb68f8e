// A run read back from a file kxrun wrote, to repeat it: the node type and
// every parameter, from a PLY's comments or a preview PNG's text.
#pragma once

#include "cli/args.hpp"
#include "core/run_text.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kxrun {

struct RunSource {
    std::string node_type;
    std::vector<Assignment> assignments;  // every parameter, in the file's order
    std::optional<CameraView> view;       // the preview's camera, when recorded
};

// The run recorded in `path` (.ply or .png). Throws UsageError, one line
// naming the file, for a file kxrun did not write or one cut short.
RunSource readRunSource(const std::string& path);

// The recorded lines ("node_type NAME", "param NAME int 200" ...)
// as a run. Throws UsageError naming `path` when they do not describe one.
RunSource parseRunLines(const std::string& path, const std::vector<std::string>& lines);

// `o` with the node type and parameters of its --from file; the
// assignments on the command line replace the recorded ones. A recorded
// view aims the new preview unless --view is given.
Options withRunSource(const Options& o);

}  // namespace kxrun
