/*
 * Converts text to typed values and back. parseValue chooses the reader by kind; the number
 * readers report a NumStatus, which failure turns into the message, and a vector is three runs of
 * the float reader. Numbers go through from_chars and to_chars, which ignore the locale, so the
 * decimal point stays '.' on every machine and written values can be read elsewhere. The readers
 * must use up the whole text: trailing characters or spaces make it malformed.
 */
#include "core/value_parse.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

namespace kxrun {
namespace {

// from_chars refuses a leading '+', which people do type ("+1.5"); it is
// accepted here as long as a digit or '.' follows (no "+-1").
std::string_view stripPlus(std::string_view text)
{
    // A lone "+" and a doubled sign keep their plus, so from_chars refuses them.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
        return text.substr(1);
    }
    return text;
}

// Malformed and OutOfRange both fail; they differ in the message that failure builds.
enum class NumStatus { Ok, Malformed, OutOfRange };

// Whether a well-formed decimal number that is out of a float's range is
// so because it is close to zero: its leading digit's decimal place (the
// mantissa's, moved by the exponent) is negative. Exponents too long for
// 64 bits are clamped, which keeps their sign.
bool isTiny(std::string_view text)
{
    // parseFloat calls this after from_chars has matched the whole text, so the exponent is known
    // to be digits after an optional sign.
    const std::size_t e = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = stripPlus(text.substr(e + 1));
        const bool negative = !digits.empty() && digits[0] == '-';
        if (negative)
            digits.remove_prefix(1);
        // Clamping at each step keeps the product at 10^13 or so, far inside 64 bits, however many
        // digits follow.
        for (char c : digits)
            exponent = std::min(exponent * 10 + (c - '0'), 1000000000000LL);
        if (negative)
            exponent = -exponent;
    }
    // The decimal place of the first non-zero digit: 0 for "5.1", 2 for
    // "123", -3 for "0.001".
    const std::size_t dot = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
    // The search passes over a minus sign and leading zeros: in "-0012" the 1 is at 3 of 5
    // characters, so its place is 5 - 3 - 1 = 1.
    const std::size_t lead = whole.find_first_of("123456789");
    long long place = 0;
    if (lead != std::string_view::npos) {
        place = static_cast<long long>(whole.size() - lead) - 1;
    } else {
        const std::size_t first = fraction.find_first_of("123456789");
        if (first == std::string_view::npos)
            return true;  // zero itself is never out of range
        place = -static_cast<long long>(first) - 1;
    }
    // "0.001e-50" gives -3 - 50 = -53, tiny; "1e400" gives 0 + 400, too large.
    return place + exponent < 0;
}

NumStatus parseInt(std::string_view text, std::int32_t& out)
{
    text = stripPlus(text);
    if (text.empty())
        return NumStatus::Malformed;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    // from_chars moves ptr past all the digits even when they overflow, so ptr == end tells
    // 99999999999, out of range, from 99999999999x, malformed.
    if (ec == std::errc::result_out_of_range && ptr == end)
        return NumStatus::OutOfRange;
    if (ec != std::errc() || ptr != end)
        return NumStatus::Malformed;
    return NumStatus::Ok;
}

NumStatus parseFloat(std::string_view text, float& out)
{
    text = stripPlus(text);
    if (text.empty())
        return NumStatus::Malformed;
    // from_chars would read "inf" and "nan": no parameter means anything by
    // them, and a NaN would silently reject every sample.
    for (char c : text) {
        // 'e' passes for exponents; a misplaced one, as in "1e", leaves ptr short of the end and
        // is refused below.
        if (std::isalpha(static_cast<unsigned char>(c)) && c != 'e' && c != 'E') {
            return NumStatus::Malformed;
        }
    }
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out, std::chars_format::general);
    if (ec == std::errc::result_out_of_range && ptr == end) {
        // Too small to be told from zero is a sensible request for zero,
        // however small (1e-50 as 1e-400); too large to hold is not.
        if (!isTiny(text))
            return NumStatus::OutOfRange;
        // from_chars leaves `out` alone when out of range, so zero is set here, with the sign
        // kept: "-1e-50" gives -0.
        out = text[0] == '-' ? -0.0f : 0.0f;
        return NumStatus::Ok;
    }
    if (ec != std::errc() || ptr != end)
        return NumStatus::Malformed;
    if (!std::isfinite(out))
        return NumStatus::OutOfRange;
    return NumStatus::Ok;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values other than EOF, which a plain char above 0x7F
        // may be; hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Leaves `value` empty, which is what callers test. An int of 99999999999 gives "out of range;
// expected an int (...)".
ValueParse failure(ValueKind kind, NumStatus status)
{
    ValueParse r;
    r.error =
        std::string(status == NumStatus::OutOfRange ? "out of range; expected " : "expected ") +
        kindExpectation(kind);
    return r;
}

}  // namespace

const char* kindName(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Int:
        return "int";
    case ValueKind::Float:
        return "float";
    case ValueKind::Bool:
        return "bool";
    case ValueKind::Vector:
        return "vector";
    }
    return "?";
}

// Each text follows "expected " in failure's message, so it starts with an article.
const char* kindExpectation(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Int:
        return "an int (a whole number from -2147483648 to 2147483647)";
    case ValueKind::Float:
        return "a float (a finite number such as 0.05 or 1e-3)";
    case ValueKind::Bool:
        return "a bool (true/false, 1/0 or on/off)";
    case ValueKind::Vector:
        return "a vector (three floats x,y,z such as -0.2,1.0,0.2)";
    }
    return "?";
}

// The kind decides what the text means: "1" is an int, a float or true. On failure `value` is
// empty and `error` is set; on success `error` stays empty.
ValueParse parseValue(ValueKind kind, std::string_view text)
{
    ValueParse r;
    switch (kind) {
    case ValueKind::Int: {
        std::int32_t v = 0;
        NumStatus s = parseInt(text, v);
        if (s != NumStatus::Ok)
            return failure(kind, s);
        r.value = v;
        return r;
    }
    case ValueKind::Float: {
        float v = 0.0f;
        NumStatus s = parseFloat(text, v);
        if (s != NumStatus::Ok)
            return failure(kind, s);
        r.value = v;
        return r;
    }
    case ValueKind::Bool: {
        static constexpr std::array<std::string_view, 3> yes{"true", "1", "on"};
        static constexpr std::array<std::string_view, 3> no{"false", "0", "off"};
        for (std::string_view w : yes) {
            if (equalsIgnoreCase(text, w)) {
                r.value = true;
                return r;
            }
        }
        for (std::string_view w : no) {
            if (equalsIgnoreCase(text, w)) {
                r.value = false;
                return r;
            }
        }
        return failure(kind, NumStatus::Malformed);
    }
    case ValueKind::Vector: {
        float c[3] = {0.0f, 0.0f, 0.0f};
        std::size_t pos = 0;
        for (int i = 0; i < 3; ++i) {
            std::size_t comma = text.find(',', pos);
            bool last = (i == 2);
            // The first two parts must have a comma after them and the third must not: "1,2" fails
            // at i = 1 and "1,2,3,4" at i = 2. An empty part, as in "1,,3", is left for parseFloat
            // to refuse.
            if (last != (comma == std::string_view::npos))
                return failure(kind, NumStatus::Malformed);
            std::string_view part = text.substr(pos, last ? std::string_view::npos : comma - pos);
            NumStatus s = parseFloat(part, c[i]);
            if (s != NumStatus::Ok)
                return failure(kind, s);
            // After the third part comma is npos and this wraps to 0, which is harmless as the
            // loop ends there.
            pos = comma + 1;
        }
        r.value = KtVector{c[0], c[1], c[2]};
        return r;
    }
    }
    return failure(kind, NumStatus::Malformed);
}

std::string formatFloat(float value)
{
    std::array<char, 64> buf{};
    // Without a precision, to_chars writes the fewest digits that still give the same float: 0.01f
    // becomes "0.01", not 0.0099999998.
    auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    if (ec != std::errc())
        return "?";
    return std::string(buf.data(), ptr);
}

// Text meant for parseValue needs the separator ',', since the vector reader splits on nothing
// else.
std::string formatValue(const kx::Value& value, char separator)
{
    if (const auto* i = std::get_if<std::int32_t>(&value))
        return std::to_string(*i);
    if (const auto* f = std::get_if<float>(&value))
        return formatFloat(*f);
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? "true" : "false";
    // The last alternative is taken without a test; std::get throws if the variant holds something
    // else, so a new value type needs its own branch above.
    const KtVector& v = std::get<KtVector>(value);
    return formatFloat(v.x) + separator + formatFloat(v.y) + separator + formatFloat(v.z);
}

}  // namespace kxrun
