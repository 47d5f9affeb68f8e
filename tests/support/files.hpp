// Whole files as strings, for tests that compare outputs byte for byte.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace kxrun_test {

// The bytes of `path`; empty when it cannot be read.
inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace kxrun_test
