/*
 * Parses the K/N share and refuses options that do not go with writing or merging parts. parsePart
 * checks the text and its range in one condition, while the two check functions look at the
 * finished Options and throw UsageError at the first conflict, so a user sees one problem at a
 * time. They change nothing in the options.
 */
#include "cli/part_options.hpp"

#include "writers/formats.hpp"

#include <charconv>
#include <utility>

namespace kxrun {
namespace {

bool parseWhole(std::string_view text, int& out)
{
    // from_chars would accept a minus sign, so the first character must be a digit. The range is
    // left to the caller: 0 passes here.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

bool isPly(const std::string& path)
{
    // Asking formatFor about both sides makes the answer follow the writers' own choice of format,
    // without a second rule for file endings here.
    return formatFor(path) == formatFor(".ply");
}

const char* const kMergeFirst = "merge the parts first (kxrun --merge PART.ply ... -o FILE.ply)";

}  // namespace

PartChoice parsePart(const std::string& shown, const std::string& value)
{
    const std::size_t slash = value.find('/');
    PartChoice part;
    const std::string_view text(value);
    // For 2/15 the slash is at 1, the index is 2 and the count 15. The second number must reach
    // the end of the text, so 2/15/3 fails, as do 0/15 and 16/15 by the range tests.
    if (slash == std::string::npos || !parseWhole(text.substr(0, slash), part.index) ||
        !parseWhole(text.substr(slash + 1), part.count) || part.count < 1 ||
        part.count > kMaxParts || part.index < 1 || part.index > part.count) {
        throw UsageError(shown + ": expected K/N, the K-th of N shares with 1 <= K <= N <= " +
                         std::to_string(kMaxParts) + ", e.g. 2/15, got '" + value + "'");
    }
    return part;
}

void checkPartOptions(const Options& o)
{
    // Without --part nothing is restricted. The checks below need the outputs already filled in,
    // as an empty list passes.
    if (!o.part)
        return;
    for (const std::string& path : o.outputs) {
        if (!isPly(path)) {
            throw UsageError("--part: '" + path +
                             "' needs the whole cloud at once, and a part writes only .ply; " +
                             kMergeFirst);
        }
    }
    // The braced list needs pairs of one type, so each condition is written as a bool, often by
    // comparing with the value that stands for not given. The order decides which option is
    // reported when several conflict.
    for (const auto& [given, name] :
         {std::pair{!o.preview.empty(), "--preview"}, std::pair{o.turntable > 0, "--turntable"},
          std::pair{o.shell, "--shell"}, std::pair{o.normals, "--normals"},
          std::pair{o.voxel != 0.0f, "--voxel"}}) {
        if (given)
            throw UsageError(std::string("--part: ") + name + " needs the whole cloud at once; " +
                             kMergeFirst);
    }
}

// Missing inputs are reported first, then missing or unsuitable outputs, then conflicting options.
// Some options are recognised by differing from their default, so --radius-name radius passes,
// since it asks for nothing different.
void checkMergeOptions(const Options& o)
{
    if (o.merge_inputs.empty())
        throw UsageError("--merge: expected the part files to join (PART.ply ...), got none");
    if (o.outputs.empty())
        throw UsageError("--merge: expected -o FILE.ply, the file to write");
    for (const std::string& path : o.outputs) {
        if (!isPly(path))
            throw UsageError("--merge: expected -o FILE.ply, got '" + path +
                             "' (the merge writes the whole run's PLY)");
    }
    // Each of these would change what the whole run recorded, or asks for
    // an output the parts do not hold.
    for (const auto& [given, name] :
         {std::pair{o.part.has_value(), "--part"}, std::pair{!o.from.empty(), "--from"},
          std::pair{!o.preview.empty(), "--preview"}, std::pair{o.view.has_value(), "--view"},
          std::pair{o.turntable > 0, "--turntable"}, std::pair{o.size_given, "--size"},
          std::pair{o.shell, "--shell"}, std::pair{o.normals, "--normals"},
          std::pair{o.voxel != 0.0f, "--voxel"}, std::pair{o.list, "--list"},
          std::pair{o.radius_name != "radius", "--radius-name"},
          std::pair{!o.plugin_paths.empty(), "--plugin-path"},
          std::pair{o.html_points.has_value(), "--html-points"}}) {
        if (given)
            throw UsageError(std::string("--merge: ") + name +
                             " cannot be given with --merge (it takes PART.ply ... -o FILE.ply)");
    }
}

}  // namespace kxrun
