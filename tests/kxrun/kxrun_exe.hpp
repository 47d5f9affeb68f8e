// The kxrun binary under test, run in a test's own folder.
#pragma once

#include "run_process.hpp"
#include "test_dir.hpp"
#include "text_lines.hpp"

#include <gtest/gtest.h>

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

// A refused command line: exit 2, nothing on standard output, one line on
// standard error starting with `message`, and nothing written in `dir`.
inline void expectRefused(const Outcome& run, const std::string& message, const TestDir& dir)
{
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> err = lines(run.err);
    ASSERT_EQ(err.size(), 1u) << run.err;
    EXPECT_EQ(err[0].rfind(message, 0), 0u) << err[0];
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace kxrun_test
