#include "writers/formats.hpp"

#include "writers/html_writer.hpp"
#include "writers/ply_writer.hpp"

#include <algorithm>
#include <cctype>

namespace kxrun {
namespace {

// Every format -o can write: a new format is one line here.
constexpr OutputFormat kFormats[] = {
    {".ply", "binary PLY point cloud: x y z, radius and colour of every sphere", makePlyWriter},
    {".html", "page that shows the spheres in a browser, with every parameter", makeHtmlWriter},
};

bool endsWithIgnoreCase(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    return std::equal(suffix.begin(), suffix.end(),
                      text.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

}  // namespace

const OutputFormat* formatFor(std::string_view path)
{
    for (const OutputFormat& f : kFormats) {
        if (endsWithIgnoreCase(path, f.extension))
            return &f;
    }
    return nullptr;
}

std::string knownExtensions()
{
    std::string out;
    const std::size_t n = std::size(kFormats);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0)
            out += i + 1 == n ? " or " : ", ";
        out += kFormats[i].extension;
    }
    return out;
}

std::string formatsHelp()
{
    std::string out;
    for (const OutputFormat& f : kFormats)
        out += "  " + std::string(f.extension) + "  " + std::string(f.what) + "\n";
    return out;
}

}  // namespace kxrun
