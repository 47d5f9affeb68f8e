// The kernel's path is one switch for the whole process: a test that forces
// a path holds this guard, so that the run-time choice is back for the next
// test even when an assertion ends this one early.
#pragma once

#include "fast_kernel.h"

class ForcedPath {
public:
    ForcedPath() = default;
    ~ForcedPath() { fastKernelForce(FastPath::Automatic); }
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;

    // As fastKernelForce: false, and nothing changed, where `path` cannot run.
    bool use(FastPath path) { return fastKernelForce(path); }
};
