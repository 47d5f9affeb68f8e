// A program's text output cut into lines, for the tests that read it.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace kxrun_test {

// The lines of `s` without their line ends; no empty last line for a
// trailing line end.
inline std::vector<std::string> lines(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

}  // namespace kxrun_test
