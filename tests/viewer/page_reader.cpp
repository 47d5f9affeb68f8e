/*
 * Picks a viewer page apart by plain text search, so that tests can compare what it embeds with
 * what went in. The JSON text cut from the page goes to field(), whose raw result is either
 * compared as it is or handed on to numbers() or decodeBase64(). Nothing is kept between calls. A
 * missing element or field comes back as an empty string, while a malformed number or base64 text
 * throws std::runtime_error.
 */
#include "page_reader.hpp"

#include <cstdlib>
#include <stdexcept>

namespace viewer_test {

std::string sceneJson(const std::string& page)
{
    const std::string open = "<script id=\"scene\" type=\"application/json\">";
    const std::size_t begin = page.find(open);
    if (begin == std::string::npos)
        return {};
    const std::size_t end = page.find("</script>", begin);
    return page.substr(begin + open.size(), end - begin - open.size());
}

std::string field(const std::string& json, const std::string& name)
{
    const std::size_t key = json.find("\"" + name + "\":");
    if (key == std::string::npos)
        return {};
    // The 3 skips two quotes and the colon: with "min": found at 10, the value starts at 10 + 3 +
    // 3 = 16.
    const std::size_t at = key + name.size() + 3;
    if (json[at] == '"')
        return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    if (json[at] != '[')
        return json.substr(at, json.find_first_of(",}", at) - at);
    // Counting brackets takes a nested array whole: [[500,0.01],[1,0.02]] ends where the depth is
    // back at 0, not at its first closing bracket.
    int depth = 0;
    std::size_t end = at;
    do {
        depth += json[end] == '[' ? 1 : json[end] == ']' ? -1 : 0;
        ++end;
    } while (depth > 0 && end < json.size());
    return json.substr(at, end - at);
}

std::vector<double> numbers(const std::string& value)
{
    std::vector<double> out;
    const char* p = value.c_str();
    while (*p != '\0') {
        if (*p == '[' || *p == ']' || *p == ',') {
            ++p;
            continue;
        }
        char* end = nullptr;
        out.push_back(std::strtod(p, &end));
        // strtod leaves end at p when it can read no number; without this check the loop would
        // never advance.
        if (end == p)
            throw std::runtime_error("not a number in " + value);
        p = end;
    }
    return out;
}

std::vector<std::uint8_t> decodeBase64(const std::string& text)
{
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0)
        throw std::runtime_error("base64 text of a length not a multiple of 4");
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            const std::size_t v = c == '=' ? 0 : alphabet.find(c);
            if (v == std::string::npos)
                throw std::runtime_error(std::string("not a base64 character: ") + c);
            pad += c == '=' ? 1 : 0;
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        // Four characters carry 24 bits, and each = drops a byte from the end: "TQ==" gives the
        // single byte 0x4D.
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (pad < 2)
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (pad < 1)
            out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

std::size_t occurrences(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

}  // namespace viewer_test
