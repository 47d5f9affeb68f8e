/*
 * Connects parsed values and parameter declarations with the text shown for them. setValue stores
 * a value through the setter for the kind it holds, and limitRefusal compares a value with its
 * declared limits, leaving the wording to intLimits or floatLimits. workCount multiplies the
 * parameters a node type names as its factors. listText and paramNames pass parameter names
 * through nameToken before printing them.
 */
#include "cli/node_text.hpp"

#include "core/run_record.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kxrun {

bool setValue(kx::Node& node, const std::string& name, const kx::Value& value)
{
    if (const auto* i = std::get_if<std::int32_t>(&value))
        return node.setInt(name, *i);
    if (const auto* f = std::get_if<float>(&value))
        return node.setFlt(name, *f);
    if (const auto* b = std::get_if<bool>(&value))
        return node.setBool(name, *b);
    // std::get throws when the value holds anything else, so a further kind of value needs its own
    // branch above.
    return node.setVec(name, std::get<KtVector>(value));
}

namespace {

// Called only after an int has failed the limits, so at least one bound lies inside the int range
// and the last line need not cover having none. Fractional bounds are rounded inward to an int
// that is allowed: a minimum of 0.5 reads as 1.
std::string intLimits(const kx::ParamLimits& l)
{
    // An int bound past the type's own range is no bound at all.
    const bool low = l.min > double(std::numeric_limits<std::int32_t>::min());
    const bool high = l.max < double(std::numeric_limits<std::int32_t>::max());
    const std::string min = std::to_string(static_cast<long long>(std::ceil(l.min)));
    const std::string max = std::to_string(static_cast<long long>(std::floor(l.max)));
    if (low && high)
        return "an int from " + min + " to " + max;
    return high ? "an int of at most " + max : "an int of at least " + min;
}

std::string floatLimits(const kx::ParamLimits& l)
{
    // An infinite bound restricts nothing, so it is neither formatted nor mentioned.
    const bool low = std::isfinite(l.min);
    const bool high = std::isfinite(l.max);
    const std::string min = low ? formatFloat(static_cast<float>(l.min)) : std::string();
    const std::string max = high ? formatFloat(static_cast<float>(l.max)) : std::string();
    if (low && high)
        return "a float from " + min + " to " + max;
    return high ? "a float of at most " + max : "a float of at least " + min;
}

}  // namespace

std::optional<std::string> limitRefusal(const kx::ParamDecl& decl, const kx::Value& value)
{
    if (!decl.limits)
        return std::nullopt;
    const kx::ParamLimits& l = *decl.limits;
    std::string expected;
    if (const auto* i = std::get_if<std::int32_t>(&value)) {
        // A double holds every int32 exactly, so the comparison loses nothing. Both bounds are
        // inclusive.
        if (double(*i) >= l.min && double(*i) <= l.max)
            return std::nullopt;
        expected = intLimits(l);
    } else if (const auto* f = std::get_if<float>(&value)) {
        // NaN lies within no limits.
        if (double(*f) >= l.min && double(*f) <= l.max)
            return std::nullopt;
        expected = floatLimits(l);
    } else {
        // Limits apply to numbers only; a bool or a vector passes even if its declaration carries
        // some.
        return std::nullopt;
    }
    return "out of range; expected " + expected +
           (l.why.empty() ? "" : " (" + escapedText(l.why) + ")");
}

std::optional<double> workCount(const kx::Node& node)
{
    const std::optional<kx::WorkMeasure>& work = node.type().work();
    if (!work)
        return std::nullopt;
    // Multiplying in double keeps large products from overflowing an int. Without factors the
    // count stays 1.
    double count = 1.0;
    for (const std::string& factor : work->factors)
        count *= node.getInt(factor);
    return count;
}

std::string listText(const std::vector<const kx::NodeType*>& types)
{
    std::string out;
    for (const kx::NodeType* t : types) {
        const char* kind = t->kind() == KX_NODE_PROCEDURAL ? "procedural" : "built-in";
        out += t->name() + " (" + kind +
               (t->source() == "built-in" ? std::string() : ", " + t->source()) + ")\n";
        // A plug-in's names and texts as the run record gives them: one
        // line each, nothing a terminal would act on.
        std::vector<std::string> names;
        std::size_t width = 0;
        for (const kx::ParamDecl& d : t->params()) {
            // The width is measured on the text as printed, because nameToken may quote a name and
            // make it longer.
            names.push_back(nameToken(d.name));
            width = std::max(width, names.back().size());
        }
        for (std::size_t i = 0; i < t->params().size(); ++i) {
            const kx::ParamDecl& d = t->params()[i];
            const std::string& name = names[i];
            std::string type = kx::typeName(d.type);
            std::string def =
                d.type == kx::ParamType::Array ? "(empty)" : formatValue(d.default_value);
            // width is at least the size of each name, so the unsigned subtraction cannot wrap.
            // Types are padded to 8 columns, and a longer one still gets one space after it.
            std::string line = "  " + name + std::string(width - name.size() + 2, ' ') + type +
                               std::string(type.size() < 8 ? 8 - type.size() : 1, ' ') + def;
            if (!d.description.empty()) {
                // With a width of 10, counting columns from 0, the type starts at 14, the default
                // at 22 and the description at 50. A default longer than 26 characters pushes its
                // description right but keeps two spaces between them.
                line.resize(std::max(line.size() + 2, width + 40), ' ');
                line += escapedText(d.description) +
                        (d.range.empty() ? "" : " (" + escapedText(d.range) + ")");
            }
            out += line + "\n";
        }
    }
    return out;
}

std::string paramNames(const kx::NodeType& type)
{
    std::string out;
    for (const kx::ParamDecl& d : type.params()) {
        if (!out.empty())
            out += ", ";
        out += nameToken(d.name);
    }
    return out;
}

}  // namespace kxrun
