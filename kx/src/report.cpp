#include "report.hpp"

#include <cstdio>

namespace kx::detail {

void report(const std::string& line)
{
    const std::string text = "kx: " + line + "\n";
    std::fputs(text.c_str(), stderr);
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

}  // namespace kx::detail
