// The tEXt chunks of PNG files: what may be written, and reading them back
// with every size checked, without libpng (which would decode the image).
#include "io/png_io.hpp"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace kxrun {
namespace {

constexpr std::size_t kMaxKeyword = 79;
constexpr std::uint32_t kMaxChunkLength = 0x7fffffffu;  // the format's limit
constexpr std::array<unsigned char, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool keywordCharacter(unsigned char c)
{
    return (c >= 32 && c <= 126) || c >= 161;
}

std::string keywordProblem(const std::string& k)
{
    if (k.empty() || k.size() > kMaxKeyword)
        return "a PNG text keyword has 1 to 79 characters";
    for (std::size_t i = 0; i < k.size(); ++i) {
        const auto c = static_cast<unsigned char>(k[i]);
        if (!keywordCharacter(c))
            return "the PNG text keyword \"" + k + "\" has a character that cannot be in one";
        if (c == ' ' && (i == 0 || i + 1 == k.size() || k[i - 1] == ' '))
            return "the PNG text keyword \"" + k + "\" has a space at an end or two in a row";
    }
    return {};
}

std::uint32_t bigEndian(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The data of a tEXt chunk of `length` bytes, its checksum checked. Returns
// an empty string on success, else the problem.
std::string readTextChunk(std::FILE* in, const unsigned char* type, std::uint32_t length,
                          std::size_t& budget, PngText& text)
{
    if (length > budget)
        return "more text than " + std::to_string(kMaxPngText) + " bytes";
    budget -= length;
    std::string data(length, '\0');
    unsigned char crc_bytes[4];
    if (std::fread(data.data(), 1, length, in) != length || std::fread(crc_bytes, 1, 4, in) != 4)
        return "cut short";
    uLong crc = crc32(0, type, 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(length));
    if (crc != bigEndian(crc_bytes))
        return "a text chunk fails its checksum";
    const std::size_t nul = data.find('\0');
    if (nul == std::string::npos || nul == 0 || nul > kMaxKeyword)
        return "a text chunk without a keyword";
    text.emplace_back(data.substr(0, nul), data.substr(nul + 1));
    return {};
}

// Walks the chunks up to IEND. Returns an empty string on success, else
// the problem.
std::string readChunks(std::FILE* in, PngText& text)
{
    std::array<unsigned char, 8> signature{};
    if (std::fread(signature.data(), 1, 8, in) != 8 || signature != kSignature)
        return "not a PNG file";
    std::size_t budget = kMaxPngText;
    for (bool first = true;; first = false) {
        unsigned char header[8];
        if (std::fread(header, 1, 8, in) != 8)
            return "cut short";
        const std::uint32_t length = bigEndian(header);
        const unsigned char* type = header + 4;
        if (length > kMaxChunkLength)
            return "a chunk longer than the format allows";
        if (first && std::memcmp(type, "IHDR", 4) != 0)
            return "not a PNG file (no IHDR first)";
        if (std::memcmp(type, "tEXt", 4) == 0) {
            if (std::string problem = readTextChunk(in, type, length, budget, text);
                !problem.empty())
                return problem;
            continue;
        }
        if (std::memcmp(type, "IEND", 4) == 0) {
            unsigned char crc[4];
            return std::fread(crc, 1, 4, in) == 4 ? std::string() : "cut short";
        }
        // Skipped unread, data then checksum (two seeks: a long may have
        // 32 bits); a seek past the end shows as a short read next.
        if (std::fseek(in, static_cast<long>(length), SEEK_CUR) != 0 ||
            std::fseek(in, 4, SEEK_CUR) != 0)
            return "cut short";
    }
}

}  // namespace

std::string pngTextProblem(const PngText& text)
{
    std::size_t total = 0;
    for (const auto& [keyword, words] : text) {
        if (std::string problem = keywordProblem(keyword); !problem.empty())
            return problem;
        if (words.find('\0') != std::string::npos)
            return "the PNG text of \"" + keyword + "\" holds a NUL byte";
        total += keyword.size() + 1 + words.size();
    }
    if (total > kMaxPngText)
        return "more PNG text than " + std::to_string(kMaxPngText) + " bytes";
    return {};
}

bool readPngText(const std::string& path, PngText& text, std::string& error)
{
    File in(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    PngText found;
    if (std::string problem = readChunks(in.get(), found); !problem.empty()) {
        error = path + ": " + problem;
        return false;
    }
    text = std::move(found);
    return true;
}

}  // namespace kxrun
