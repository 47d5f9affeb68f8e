#include "pipeline/parts.hpp"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <sstream>

namespace kxrun {
namespace {

// 64-bit FNV-1a: small, stable across platforms and builds, and plenty to
// tell the runs of one user apart (it guards against mistakes, not against
// forged files).
void hashInto(std::uint64_t& h, const std::string& text)
{
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    h ^= 0xff;  // ends the field, so "ab","c" differs from "a","bc"
    h *= 0x100000001b3ULL;
}

}  // namespace

ChunkRange chunkShare(int total, PartChoice part)
{
    // In 64 bits: total * index overflows an int for big counts.
    const auto begin = std::int64_t(total) * (part.index - 1) / part.count;
    const auto end = std::int64_t(total) * part.index / part.count;
    return ChunkRange{static_cast<int>(begin), static_cast<int>(end - begin)};
}

std::string runIdentity(const std::vector<std::string>& comments, const std::string& radius_name,
                        int total_chunks)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const std::string& c : comments)
        hashInto(h, c);
    hashInto(h, radius_name);
    hashInto(h, std::to_string(total_chunks));
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, h);
    return text;
}

std::string partComment(const PartRecord& r)
{
    return "part " + std::to_string(r.part.index) + "/" + std::to_string(r.part.count) +
           " chunks " + std::to_string(r.chunks.first) + "+" + std::to_string(r.chunks.count) +
           " of " + std::to_string(r.total_chunks) + " run " + r.run;
}

std::optional<PartRecord> parsePartComment(const std::string& comment)
{
    PartRecord r;
    char slash = 0;
    char plus = 0;
    std::string part_word, chunks_word, of_word, run_word;
    std::istringstream in(comment);
    if (!(in >> part_word >> r.part.index >> slash >> r.part.count >> chunks_word >>
          r.chunks.first >> plus >> r.chunks.count >> of_word >> r.total_chunks >> run_word >>
          r.run))
        return std::nullopt;
    std::string rest;
    if (in >> rest || part_word != "part" || slash != '/' || chunks_word != "chunks" ||
        plus != '+' || of_word != "of" || run_word != "run" || r.run.size() != 16)
        return std::nullopt;
    if (r.part.count < 1 || r.part.index < 1 || r.part.index > r.part.count || r.total_chunks < 0 ||
        r.chunks.first < 0 || r.chunks.count < 0)
        return std::nullopt;
    // Written again from its fields, it must be the same line: no stray
    // signs, zeros or blanks in a file kxrun wrote.
    if (partComment(r) != comment)
        return std::nullopt;
    return r;
}

}  // namespace kxrun
