/*
 * Turns a RunRecord into text lines and reads such lines back. formatRunRecord writes each entry
 * after a keyword, and parseRunRecord picks the reader by that keyword. Names pass through
 * nameToken and takeNameToken, values through formatValue and parseValue, and views through
 * viewText and viewFromText, so a change to one side of a pair needs the same change on the other.
 * The smaller readers report bad text as null; parseRunRecord and its line helpers turn that into
 * a RecordError quoting the line.
 */
#include "core/run_record.hpp"

#include "core/text_escape.hpp"
#include "core/value_parse.hpp"

#include <cstdio>
#include <utility>

namespace kxrun {
namespace {

bool isControl(char c)
{
    // A signed char of 0x80 or above would be negative and pass for a control; the cast keeps
    // UTF-8 bytes out.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// Shared by nameToken and takeNameToken, so what is written bare is also accepted bare. A quote
// matters only in front, where it would open a quoted name: a"b stays bare, while an empty name
// has to be written as "".
bool plainWord(std::string_view name)
{
    if (name.empty() || name.front() == '"' || name.find_first_of(" \\") != std::string::npos)
        return false;
    return escapeControls(name) == name;
}

// Takes both letter cases, though escapeInto writes lower case.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The character an escape stands for at `text[at]` (after the '\'), and
// how many characters it took; -1 when it is none.
int unescape(std::string_view text, std::size_t at, std::size_t& used)
{
    used = 1;
    if (at >= text.size())
        return -1;
    switch (text[at]) {
    case 'n':
        return '\n';
    case 't':
        return '\t';
    case 'r':
        return '\r';
    case '"':
    case '\\':
        return text[at];
    case 'x': {
        if (at + 2 >= text.size())
            return -1;
        const int hi = hexDigit(text[at + 1]);
        const int lo = hexDigit(text[at + 2]);
        used = 3;
        // \x1b gives 1 * 16 + 11 = 27.
        return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
    }
    case 'u': {
        // \u00NN: a C1 control, U+0080 to U+009F, in UTF-8.
        if (at + 4 >= text.size() || text.substr(at + 1, 2) != "00")
            return -1;
        const int hi = hexDigit(text[at + 3]);
        const int lo = hexDigit(text[at + 4]);
        used = 5;
        return hi < 0 || lo < 0 ? -1 : 0x100 + hi * 16 + lo;
    }
    default:
        return -1;
    }
}

// Compares with what kx::typeName gives, the same text formatRunRecord writes. A type absent from
// this list makes its parameter lines unreadable.
std::optional<kx::ParamType> typeNamed(std::string_view name)
{
    for (const kx::ParamType t : {kx::ParamType::Int, kx::ParamType::Float, kx::ParamType::Bool,
                                  kx::ParamType::Vector, kx::ParamType::Array})
        if (name == kx::typeName(t))
            return t;
    return std::nullopt;
}

std::optional<kx::Value> valueOf(const kx::Node& node, const kx::ParamDecl& decl)
{
    switch (decl.type) {
    case kx::ParamType::Int:
        return kx::Value{node.getInt(decl.name)};
    case kx::ParamType::Float:
        return kx::Value{node.getFlt(decl.name)};
    case kx::ParamType::Bool:
        return kx::Value{node.getBool(decl.name)};
    case kx::ParamType::Vector:
        return kx::Value{node.getVec(decl.name)};
    case kx::ParamType::Array:
        return std::nullopt;
    }
    return std::nullopt;
}

// Does not return, so callers may use the optional they tested without an else.
[[noreturn]] void malformed(const std::string& line, const std::string& why)
{
    throw RecordError(why + ": '" + escapedText(line) + "'");
}

// Expects the caller to have matched "param ", the 6 characters skipped here. For "param count int
// 200", takeNameToken leaves "int 200"; the first space then parts the type "int" from the value
// "200".
RecordedParam parseParam(const std::string& line)
{
    // param NAME TYPE VALUE
    std::string_view rest = std::string_view(line).substr(6);
    std::optional<std::string> name = takeNameToken(rest);
    if (!name)
        malformed(line, "a parameter line without a readable name");
    const std::size_t space = rest.find(' ');
    const std::optional<kx::ParamType> type = typeNamed(rest.substr(0, space));
    if (!type)
        malformed(line, "a parameter line without a known type");
    const std::string_view value =
        space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    // Arrays need some text here too, which "(array)" provides, but it is not looked at further.
    if (value.empty())
        malformed(line, "a parameter line without a value");
    RecordedParam p{std::move(*name), *type, std::nullopt};
    const std::optional<ValueKind> kind = valueKindOf(*type);
    if (!kind)
        return p;  // an array: nothing to repeat
    ValueParse parsed = parseValue(*kind, value);
    if (!parsed.value)
        malformed(line, "a parameter value of the wrong kind; " + parsed.error);
    p.value = std::move(parsed.value);
    return p;
}

long long parseFrame(const std::string& line)
{
    // Skips "frame " and reads a 32-bit int, so 2147483647 is the largest frame accepted although
    // the record's field is wider.
    const ValueParse parsed = parseValue(ValueKind::Int, std::string_view(line).substr(6));
    if (!parsed.value || std::get<std::int32_t>(*parsed.value) < 0)
        malformed(line, "a frame line without a frame number of 0 or more");
    return std::get<std::int32_t>(*parsed.value);
}

}  // namespace

// Reads two to four numbers parted by commas. Zoom and fov keep CameraView's initial values when
// left out. An empty part, as in "40,,1" or "40,28,", fails in parseValue.
std::optional<CameraView> viewFromText(const std::string& text)
{
    std::vector<float> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = text.find(',', at);
        const ValueParse parsed = parseValue(
            ValueKind::Float, std::string_view(text).substr(
                                  at, comma == std::string::npos ? std::string::npos : comma - at));
        if (!parsed.value)
            return std::nullopt;
        parts.push_back(std::get<float>(*parsed.value));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    if (parts.size() < 2 || parts.size() > 4)
        return std::nullopt;
    CameraView view;
    view.azimuth = parts[0];
    view.elevation = parts[1];
    if (parts.size() >= 3)
        view.zoom = parts[2];
    if (parts.size() == 4)
        view.fov = parts[3];
    // Each test is negated as a whole so that a NaN, for which comparisons are false, would be
    // refused too. Azimuth has no limits here.
    if (!(view.elevation >= -90.0f && view.elevation <= 90.0f) || !(view.zoom > 0.0f) ||
        !(view.fov >= 0.0f))
        return std::nullopt;
    return view;
}

std::string viewText(const CameraView& view)
{
    // A fov of 0 is left out, giving the three-number form; viewFromText then leaves fov as
    // CameraView sets it.
    return formatFloat(view.azimuth) + "," + formatFloat(view.elevation) + "," +
           formatFloat(view.zoom) + (view.fov > 0.0f ? "," + formatFloat(view.fov) : "");
}

std::string nameToken(std::string_view name)
{
    if (plainWord(name))
        return std::string(name);
    std::string marked;
    // Quotes and backslashes are marked before the controls are escaped. The other way round, the
    // backslash of a fresh \n would be doubled, and the name would read back with a backslash and
    // an n instead of the line break.
    for (const char c : name) {
        if (c == '"' || c == '\\')
            marked += '\\';
        marked += c;
    }
    return "\"" + escapeControls(marked) + "\"";
}

// `text` is changed only on success; every null return leaves it as it was.
std::optional<std::string> takeNameToken(std::string_view& text)
{
    if (text.empty())
        return std::nullopt;
    std::string name;
    std::size_t at = 0;
    if (text.front() != '"') {
        // Without a space the whole text is the name. A leading space gives an empty name, which
        // plainWord refuses.
        at = text.find(' ');
        name = std::string(text.substr(0, at));
        if (!plainWord(name))
            return std::nullopt;
    } else {
        for (at = 1;; ++at) {
            if (at >= text.size())
                return std::nullopt;  // no closing quote
            const char c = text[at];
            if (c == '"')
                break;
            if (isControl(c))
                return std::nullopt;
            if (c != '\\') {
                name += c;
                continue;
            }
            std::size_t used = 0;
            const int u = unescape(text, at + 1, used);
            if (u < 0)
                return std::nullopt;
            if (u >= 0x100)
                name += '\xC2';  // the lead byte of a C1 control in UTF-8
            name += static_cast<char>(u & 0xFF);
            // `used` counts from after the backslash, so this lands on the escape's last character
            // and the loop's ++at steps past it. With \x1b at 5, used is 3, at becomes 8 and
            // reading goes on at 9.
            at += used;
        }
        ++at;
        // A closing quote must end the text or be followed by a space, so "a"b is refused rather
        // than split.
        if (at < text.size() && text[at] != ' ')
            return std::nullopt;
    }
    // Also covers npos, from a bare name with no space after it.
    text = at >= text.size() ? std::string_view() : text.substr(at + 1);
    return name;
}

// A quoted token that cannot be read, or that has more text after it, is returned unchanged,
// quotes included.
std::string givenName(const std::string& text)
{
    if (text.empty() || text.front() != '"')
        return text;
    std::string_view rest = text;
    std::optional<std::string> name = takeNameToken(rest);
    return name && rest.empty() ? *name : text;
}

std::string escapedText(std::string_view text)
{
    return escapeControls(text);
}

RunRecord recordOf(const kx::Node& node)
{
    RunRecord r;
    // parseRunRecord looks for this "kxrun " prefix; changing it would make new records
    // unreadable.
    r.generator = std::string("kxrun ") + KXRUN_VERSION;
    r.node_type = node.type().name();
    for (const kx::ParamDecl& d : node.type().params())
        r.params.push_back({d.name, d.type, valueOf(node, d)});
    return r;
}

// "(array)" fills the value's place because parseParam refuses a line that ends after the type.
std::string recordedValueText(const RecordedParam& param)
{
    return param.value ? formatValue(*param.value) : "(array)";
}

std::vector<std::string> formatRunRecord(const RunRecord& record)
{
    std::vector<std::string> lines;
    // The generator is written unquoted, since its reader takes the rest of the line, spaces
    // included.
    lines.push_back("generator " + record.generator);
    lines.push_back("node_type " + nameToken(record.node_type));
    for (const RecordedParam& p : record.params)
        lines.push_back("param " + nameToken(p.name) + " " + kx::typeName(p.type) + " " +
                        recordedValueText(p));
    if (record.view)
        lines.push_back("view " + viewText(*record.view));
    if (record.frame)
        lines.push_back("frame " + std::to_string(*record.frame));
    return lines;
}

// Lines may come in any order. A repeated generator, node_type, view or frame line replaces the
// earlier one, while param lines add up in the order met, duplicates included.
RunRecord parseRunRecord(const std::vector<std::string>& lines)
{
    RunRecord r;
    for (const std::string& line : lines) {
        // rfind with position 0 tests the start of the line alone.
        if (line.rfind("generator ", 0) == 0) {
            r.generator = line.substr(10);
        } else if (line.rfind("node_type ", 0) == 0) {
            std::string_view rest = std::string_view(line).substr(10);
            std::optional<std::string> name = takeNameToken(rest);
            if (!name || !rest.empty())
                malformed(line, "a node type line without a readable name");
            r.node_type = std::move(*name);
        } else if (line.rfind("param ", 0) == 0) {
            r.params.push_back(parseParam(line));
        } else if (line.rfind("view ", 0) == 0) {
            r.view = viewFromText(line.substr(5));
            if (!r.view)
                malformed(line, "a view line without AZIMUTH,ELEVATION,ZOOM");
        } else if (line.rfind("frame ", 0) == 0) {
            r.frame = parseFrame(line);
        }
    }
    // Checked after the loop, so a malformed line is reported first. Any version after "kxrun "
    // will do. A node type written as "" reads well as a token but is refused here.
    if (r.generator.rfind("kxrun ", 0) != 0 || r.node_type.empty())
        throw RecordError("not written by kxrun (no generator and node type recorded)");
    return r;
}

// Null is how parseParam knows to keep a parameter without parsing its value.
std::optional<ValueKind> valueKindOf(kx::ParamType type)
{
    switch (type) {
    case kx::ParamType::Int:
        return ValueKind::Int;
    case kx::ParamType::Float:
        return ValueKind::Float;
    case kx::ParamType::Bool:
        return ValueKind::Bool;
    case kx::ParamType::Vector:
        return ValueKind::Vector;
    case kx::ParamType::Array:
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kxrun
