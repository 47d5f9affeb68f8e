#include "cli/run_source.hpp"

#include "core/run_record.hpp"
#include "core/value_parse.hpp"
#include "io/png_io.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace kxrun {
namespace {

// More header than any PLY kxrun writes: a longer one is not ours, and
// nothing past this is read (a line is never read to its end first).
constexpr std::size_t kMaxPlyHeader = std::size_t{1} << 20;

[[noreturn]] void refuse(const std::string& path, const std::string& why)
{
    throw UsageError("--from " + escapedText(path) + ": " + why);
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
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

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The header of the PLY open in `in`, through its "end_header" line, read
// in pieces and never more than kMaxPlyHeader bytes of it.
std::string plyHeaderOf(const std::string& path, std::FILE* in)
{
    std::string header;
    char piece[4096];
    for (;;) {
        const std::size_t n = std::fread(piece, 1, sizeof piece, in);
        if (n == 0)
            break;
        header.append(piece, n);
        const std::size_t end = header.find("\nend_header\n");
        if (end != std::string::npos) {
            header.resize(end + 12);
            return header;
        }
        if (header.size() > kMaxPlyHeader)
            refuse(path, "not a PLY file kxrun wrote (no end of its header in the first " +
                             std::to_string(kMaxPlyHeader) + " bytes)");
    }
    if (std::ferror(in))
        refuse(path, "cannot be read");
    refuse(path, "not a PLY file, or its header is cut short");
}

// The count of "element vertex COUNT", strictly a decimal number.
unsigned long long vertexCount(const std::string& path, const std::string& line)
{
    const std::string text = line.substr(15);
    unsigned long long count = 0;
    const bool digits =
        !text.empty() && text.size() <= 19 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits)
        refuse(path, "the vertex count is not a number: '" + escapedText(line) + "'");
    for (const char c : text)
        count = count * 10 + static_cast<unsigned>(c - '0');
    return count;
}

// The comments of a PLY, after checking that its records fill the rest of
// the file exactly (a file cut short has fewer).
std::vector<std::string> plyComments(const std::string& path)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec)
        refuse(path, "cannot be read");
    File in(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!in)
        refuse(path, "cannot be read");
    const std::string header = plyHeaderOf(path, in.get());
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
            count = vertexCount(path, line);
        else if (line.rfind("property ", 0) == 0)
            record += propertyBytes(line.substr(9, line.find(' ', 9) - 9));
    }
    // Divided, not multiplied: a huge count must not wrap around.
    const std::uintmax_t body = size - header.size();
    if (size < header.size() || record == 0 || body % record != 0 || body / record != count)
        refuse(path, "the file is cut short or has bytes beyond its points");
    return comments;
}

std::vector<std::string> pngLines(const std::string& path)
{
    PngText text;
    std::string error;
    if (!readPngText(path, text, error))
        throw UsageError("--from: " + escapedText(error));  // the error names the file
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
    RunRecord record;
    try {
        record = parseRunRecord(lines);
    } catch (const RecordError& e) {
        refuse(path, e.what());
    }
    RunSource source;
    source.node_type = record.node_type;
    source.view = record.view;
    for (const RecordedParam& p : record.params) {
        if (!p.value)
            continue;  // an array has no value to repeat
        const std::string value = formatValue(*p.value);
        source.assignments.push_back(
            Assignment{p.name, value, path + ": " + nameToken(p.name) + "=" + value});
    }
    return source;
}

RunSource readRunSource(const std::string& path)
{
    // Not opened unless regular: a device has no end to read to, and
    // opening a FIFO waits for a writer.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        refuse(path,
               ec || !std::filesystem::exists(path, ec) ? "cannot be read" : "not a regular file");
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
                        [&a](const Assignment& given) { return givenName(given.name) == a.name; });
        if (!overridden)
            merged.assignments.push_back(std::move(a));
    }
    merged.assignments.insert(merged.assignments.end(), o.assignments.begin(), o.assignments.end());
    if (!merged.view && !merged.preview.empty())
        merged.view = source.view;
    return merged;
}

}  // namespace kxrun
