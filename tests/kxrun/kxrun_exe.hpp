// The kxrun binary under test, run in a test's own folder.
#pragma once

#include "run_process.hpp"
#include "test_dir.hpp"

#include <string>
#include <vector>

namespace kxrun_test {

inline Outcome kxrun(const std::vector<std::string>& args, const TestDir& dir,
                     const Launch& launch = {})
{
    std::vector<std::string> argv{KXRUN_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, dir.path().string(), launch);
}

}  // namespace kxrun_test
