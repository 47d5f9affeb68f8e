/*
 * Reads a plug-in's description file into statements grouped by node type, and lays one type's
 * statements over the parameters that type declared. Reading checks syntax alone and needs no
 * declarations; names and parameter types are checked when a description is applied. Inside the
 * file a fault is thrown as a DescriptionFault, and both entry points catch it, so callers receive
 * it as a value. Running out of memory is no such fault and passes through as std::bad_alloc. Both
 * stages are all or nothing: a reader never sees the types before a bad line, nor a half-described
 * list.
 */
#include "description_file.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <new>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

namespace kx::detail {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxFileBytes = 65536;
constexpr std::size_t kMaxLineBytes = 1024;

// A syntax error.
using Malformed = DescriptionFault;

// The next field of `rest` up to a space, taken off it.
std::string_view takeField(std::string_view& rest)
{
    // With no space left, find gives npos: substr then returns the whole text and `rest` becomes
    // empty. So "0 10 why" yields "0", "10" and "why", and a further call yields an empty field,
    // which callers read as missing.
    const std::size_t space = rest.find(' ');
    const std::string_view field = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return field;
}

// A bound as a double, or nothing unless the whole field is a number. Only the spellings "inf" and
// "-inf" give infinities.
std::optional<double> parseBound(std::string_view text)
{
    if (text == "inf")
        return std::numeric_limits<double>::infinity();
    if (text == "-inf")
        return -std::numeric_limits<double>::infinity();
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    // `at != end` refuses trailing characters, as in "10x", and `ec` refuses a value out of range,
    // such as "1e999". from_chars also accepts "nan" and "infinity", which isfinite turns away.
    if (ec != std::errc() || at != end || text.empty() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Everything of `line` but the keyword, checked for empty fields.
void checkSpacing(std::string_view line, int number)
{
    if (line.empty())
        return;
    // Once this holds, takeField returns an empty field only when the line has run out, so the
    // parsers below can take empty to mean missing.
    if (line.front() == ' ' || line.back() == ' ' || line.find("  ") != std::string_view::npos)
        throw Malformed{number, "fields are separated by exactly one space, with none around"};
}

// Turns the text after the keyword into a statement. The first field goes to `param` for every
// keyword, so for "work samples width height" it is "samples", and the factors are "width" and
// "height".
DescriptionStatement parseStatement(std::string_view keyword, std::string_view rest, int number)
{
    DescriptionStatement s;
    s.line = number;
    s.keyword = std::string(keyword);
    s.param = std::string(takeField(rest));
    if (s.param.empty())
        throw Malformed{number, "'" + s.keyword + "' needs a parameter name"};
    if (keyword == "text" || keyword == "range") {
        if (rest.empty())
            throw Malformed{number, "'" + s.keyword + "' needs a text after the parameter name"};
        s.text = std::string(rest);
    } else if (keyword == "limits") {
        const std::optional<double> min = parseBound(takeField(rest));
        const std::optional<double> max = parseBound(takeField(rest));
        // A missing bound arrives here as an empty field and is refused like a misspelt one. Equal
        // bounds pass the next check, so a parameter can be held to one value.
        if (!min || !max)
            throw Malformed{number,
                            "'limits' needs two bounds, each a decimal number, -inf or inf"};
        if (*min > *max)
            throw Malformed{number, "the lower limit is above the upper one"};
        if (rest.empty())
            throw Malformed{number, "'limits' needs a reason after its bounds"};
        s.min = *min;
        s.max = *max;
        s.text = std::string(rest);
    } else if (keyword == "work") {
        while (!rest.empty())
            s.factors.emplace_back(takeField(rest));
        if (s.factors.empty())
            throw Malformed{number, "'work' needs a unit and at least one int parameter"};
    } else {
        throw Malformed{number, "unknown statement '" + s.keyword +
                                    "' (expected type, text, range, limits or work)"};
    }
    return s;
}

// The control character in `line`, if any (bytes from 0x80 are UTF-8).
bool hasControl(std::string_view line)
{
    return std::any_of(line.begin(), line.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Handles one line, with `versioned` and the last entry of `file.types` as the state carried
// between lines. The length and control character checks come before comments are skipped, so they
// bind comments too.
void parseLine(std::string_view line, int number, bool& versioned, DescriptionFile& file)
{
    if (line.size() > kMaxLineBytes)
        throw Malformed{number, "longer than " + std::to_string(kMaxLineBytes) + " bytes"};
    if (hasControl(line))
        throw Malformed{number, "holds a control character (tabs and carriage returns too)"};
    if (line.empty() || line.front() == '#')
        return;
    checkSpacing(line, number);
    std::string_view rest = line;
    const std::string_view keyword = takeField(rest);
    if (!versioned) {
        // The whole line is compared, not just the keyword, so "kxdesc 2" and "kxdesc 1 x" are
        // both refused.
        if (line != "kxdesc 1")
            throw Malformed{number, "the first statement must be 'kxdesc 1'"};
        versioned = true;
        return;
    }
    if (keyword == "type") {
        if (rest.empty() || rest.find(' ') != std::string_view::npos)
            throw Malformed{number, "'type' needs one node type name"};
        const std::string name(rest);
        // findDescription stops at the first match, so a second block for the same type would
        // never be found.
        if (findDescription(file, name) != nullptr)
            throw Malformed{number, "node type '" + name + "' is described already"};
        file.types.push_back({number, name, {}});
        return;
    }
    if (file.types.empty())
        throw Malformed{number, "a 'type' statement must come first"};
    file.types.back().statements.push_back(parseStatement(keyword, rest, number));
}

// The file's bytes, or a reason: at most kMaxFileBytes are ever read.
std::string readBounded(const fs::path& path)
{
    // Cleared so that an ENOMEM left by some earlier call is not taken for the reason this open
    // failed.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    // Out of memory is no fault of the file: the load says so instead.
    if (!in && errno == ENOMEM)
        throw std::bad_alloc();
    if (!in)
        throw Malformed{0, "cannot be opened"};
    // One byte more than allowed: a file of 65536 bytes fills all but the last, while a longer one
    // fills it and is refused without reading on. A shorter file sets eofbit and failbit, which is
    // normal here, so only bad() is tested.
    std::string bytes(kMaxFileBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad())
        throw Malformed{0, "cannot be read"};
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n > kMaxFileBytes)
        throw Malformed{0, "longer than " + std::to_string(kMaxFileBytes) + " bytes"};
    bytes.resize(n);
    return bytes;
}

// Splits the text into lines numbered from 1, blank and comment lines included. A line feed at the
// very end starts no further line, and the last line may lack one.
void parseText(std::string_view text, DescriptionFile& file)
{
    if (text.find('\0') != std::string_view::npos) {
        // Named by line, as every other fault is.
        const auto line = std::count(text.begin(), text.begin() + text.find('\0'), '\n') + 1;
        throw Malformed{static_cast<int>(line), "holds a control character (a NUL)"};
    }
    bool versioned = false;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        parseLine(text.substr(0, end), number, versioned, file);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    if (!versioned)
        throw Malformed{0, "it is empty (the first statement must be 'kxdesc 1')"};
}

}  // namespace

std::string faultLine(const fs::path& path, const DescriptionFault& fault)
{
    // Joining with std::string relies on u8string() returning one, as it does in C++17; in C++20
    // it returns std::u8string.
    return path.u8string() + (fault.line > 0 ? ":" + std::to_string(fault.line) : std::string()) +
           ": " + fault.why;
}

fs::path descriptionPathFor(const fs::path& module)
{
    fs::path p = module;
    // Only the last extension is replaced, so "a.b.so" gives "a.b.kxdesc".
    p.replace_extension(".kxdesc");
    return p;
}

DescriptionFile readDescriptionFile(const fs::path& path)
{
    DescriptionFile file;
    file.path = path;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec == std::errc::not_enough_memory)
        throw std::bad_alloc();
    if (ec || !fs::exists(status))
        return file;
    file.present = true;
    try {
        // Not opened unless regular: a FIFO would block the load.
        if (!fs::is_regular_file(status))
            throw Malformed{0, "not a regular file"};
        parseText(readBounded(path), file);
    } catch (const Malformed& m) {
        // parseText fills `file` as it goes, so the types ahead of the faulty line are already in
        // it and have to go.
        file.types.clear();
        file.fault = m;
    }
    return file;
}

// The pointer leads into `file.types`, so it lasts only as long as that vector is neither changed
// nor destroyed.
const TypeDescription* findDescription(const DescriptionFile& file, const std::string& type)
{
    for (const TypeDescription& t : file.types)
        if (t.type == type)
            return &t;
    return nullptr;
}

namespace {

// A statement that does not fit the node type's declarations.
DescriptionFault at(const DescriptionStatement& s, const std::string& why)
{
    return {s.line, why};
}

// Each factor must name a declared int parameter. The measure is built aside and stored once every
// factor has passed; a factor named twice is kept twice.
void applyWork(const DescriptionStatement& s, KtList& list)
{
    WorkMeasure work{s.param, {}};
    for (const std::string& f : s.factors) {
        const auto d = std::find_if(list.decls.begin(), list.decls.end(),
                                    [&f](const ParamDecl& p) { return p.name == f; });
        if (d == list.decls.end() || d->type != ParamType::Int)
            throw at(s, "'" + f + "' is no int parameter of node type '" + list.type_name + "'");
        work.factors.push_back(f);
    }
    list.work = std::move(work);
}

void applyStatement(const DescriptionStatement& s, KtList& list, std::set<std::string>& said)
{
    // The key is keyword and parameter, such as "text radius", so a parameter may have a text and
    // limits but not two texts. For "work" the unit is left out, which allows one per node type
    // whatever its unit.
    if (!said.insert(s.keyword + " " + (s.keyword == "work" ? std::string() : s.param)).second)
        throw at(s, "'" + s.keyword + "' is given twice" +
                        (s.keyword == "work" ? std::string() : " for '" + s.param + "'"));
    if (s.keyword == "work") {
        applyWork(s, list);
        return;
    }
    const auto d = std::find_if(list.decls.begin(), list.decls.end(),
                                [&s](const ParamDecl& p) { return p.name == s.param; });
    if (d == list.decls.end())
        throw at(s, "node type '" + list.type_name + "' declares no parameter '" + s.param + "'");
    if (s.keyword == "text") {
        d->description = s.text;
    } else if (s.keyword == "range") {
        // Looks up the key that the parameter's "text" statement left in `said`, so the order of
        // statements in the file matters.
        if (said.count("text " + s.param) == 0)
            throw at(s, "a range needs the parameter's text before it");
        d->range = s.text;
    } else {
        // parseStatement lets only four keywords through, so what remains here is "limits".
        if (d->type != ParamType::Int && d->type != ParamType::Float)
            throw at(s, "'" + s.param + "' is a " + typeName(d->type) +
                            "; only int and float parameters have limits");
        d->limits = ParamLimits{s.min, s.max, s.text};
    }
}

}  // namespace

std::optional<DescriptionFault> applyDescription(const TypeDescription& description, KtList& list)
{
    // Statements are applied to a copy that replaces `list` only after the last one succeeds. A
    // fault, or an exception such as std::bad_alloc, leaves the caller's list as it was.
    KtList described = list;
    std::set<std::string> said;
    try {
        for (const DescriptionStatement& s : description.statements)
            applyStatement(s, described, said);
    } catch (const DescriptionFault& f) {
        return f;
    }
    list = std::move(described);
    return std::nullopt;
}

}  // namespace kx::detail
