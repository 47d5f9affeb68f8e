// A --frames run: the options of each frame, with every keyed value turned
// into the plain value of that frame, and the output names numbered.
#pragma once

#include "cli/args.hpp"
#include "cli/keys.hpp"
#include "core/value_parse.hpp"

#include <kx/host.hpp>

#include <vector>

namespace kxrun {

class Sequence {
public:
    // Reads every keyed assignment of `o` against `type`'s declarations.
    // Throws RunFailure (exit 2) naming the argument for keys on a
    // parameter that cannot move (a bool) or keys that do not parse.
    Sequence(const Options& o, const kx::NodeType& type);

    const std::vector<int>& frames() const { return frames_; }

    // The run of one frame as a one-frame command line would give it:
    // plain values, numbered names and the frame's view.
    Options frameOptions(int frame) const;

private:
    struct Keyed {
        std::size_t index;  // in the assignments
        ValueKind kind;
        Keys keys;
    };

    Options base_;
    std::vector<int> frames_;
    std::vector<Keyed> keyed_;
};

// The value text a keyed value of `kind` takes at a frame, as a plain
// argument would give it: an int rounded half away from zero, a float or
// vector as the nearest single-precision value.
std::string plainValue(ValueKind kind, const std::vector<double>& components);

}  // namespace kxrun
