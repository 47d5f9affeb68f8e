#include "cli/run_source.hpp"

#include "cli/view_args.hpp"
#include "io/png_io.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace kxrun {
namespace {

constexpr std::size_t kMaxPlyHeader = std::size_t{1} << 20;

[[noreturn]] void refuse(const std::string& path, const std::string& why)
{
    throw UsageError("--from " + path + ": " + why);
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Bytes per vertex record of the PLY types kxrun writes.
std::size_t propertyBytes(const std::string& type)
{
    if (type == "float")
        return 4;
    if (type == "uchar")
        return 1;
    return 0;
}

// The comments of a PLY, after checking that its records fill the rest of
// the file exactly (a file cut short has fewer).
std::vector<std::string> plyComments(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        refuse(path, "cannot be read");
    std::string header;
    for (std::string line; header.size() < kMaxPlyHeader && std::getline(in, line);) {
        header += line + "\n";
        if (line == "end_header")
            break;
    }
    const std::vector<std::string> lines = splitLines(header);
    if (lines.empty() || lines.front() != "ply" || lines.back() != "end_header")
        refuse(path, "not a PLY file, or its header is cut short");
    std::vector<std::string> comments;
    unsigned long long count = 0;
    std::size_t record = 0;
    for (const std::string& line : lines) {
        if (line.rfind("comment ", 0) == 0)
            comments.push_back(line.substr(8));
        else if (line.rfind("element vertex ", 0) == 0)
            count = std::stoull(line.substr(15));
        else if (line.rfind("property ", 0) == 0)
            record += propertyBytes(line.substr(9, line.find(' ', 9) - 9));
    }
    in.clear();
    in.seekg(0, std::ios::end);
    const unsigned long long size = static_cast<unsigned long long>(in.tellg());
    if (size != header.size() + count * record)
        refuse(path, "the file is cut short or has bytes beyond its points");
    return comments;
}

std::vector<std::string> pngLines(const std::string& path)
{
    PngText text;
    std::string error;
    if (!readPngText(path, text, error))
        throw UsageError("--from: " + error);  // the error names the file
    for (const auto& [keyword, value] : text) {
        if (keyword == kRunTextKeyword)
            return splitLines(value);
    }
    refuse(path, "holds no record of a kxrun run");
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    if (text.size() < suffix.size())
        return false;
    return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

}  // namespace

RunSource parseRunLines(const std::string& path, const std::vector<std::string>& lines)
{
    RunSource source;
    bool ours = false;
    for (const std::string& line : lines) {
        if (line.rfind("generator kxrun ", 0) == 0) {
            ours = true;
        } else if (line.rfind("node_type ", 0) == 0) {
            source.node_type = line.substr(10);
        } else if (line.rfind("param ", 0) == 0) {
            // param NAME TYPE VALUE; an array has no value to repeat.
            std::istringstream in(line.substr(6));
            std::string name, type, value;
            if (!(in >> name >> type >> value) || value.empty())
                refuse(path, "a parameter line without a value: '" + line + "'");
            if (type == "array")
                continue;
            source.assignments.push_back(Assignment{name, value, path + ": " + name + "=" + value});
        } else if (line.rfind("view ", 0) == 0) {
            try {
                source.view = parseView("view", line.substr(5));
            } catch (const UsageError& e) {
                refuse(path, e.what());
            }
        }
    }
    if (!ours || source.node_type.empty())
        refuse(path, "not written by kxrun (no generator and node type recorded)");
    return source;
}

RunSource readRunSource(const std::string& path)
{
    if (endsWith(path, ".ply"))
        return parseRunLines(path, plyComments(path));
    if (endsWith(path, ".png"))
        return parseRunLines(path, pngLines(path));
    refuse(path, "expected a .ply or .png file kxrun wrote");
}

Options withRunSource(const Options& o)
{
    Options merged = o;
    RunSource source = readRunSource(o.from);
    merged.node_type = source.node_type;
    merged.assignments.clear();
    for (Assignment& a : source.assignments) {
        const bool overridden =
            std::any_of(o.assignments.begin(), o.assignments.end(),
                        [&a](const Assignment& given) { return given.name == a.name; });
        if (!overridden)
            merged.assignments.push_back(std::move(a));
    }
    merged.assignments.insert(merged.assignments.end(), o.assignments.begin(), o.assignments.end());
    if (!merged.view && !merged.preview.empty())
        merged.view = source.view;
    return merged;
}

}  // namespace kxrun
