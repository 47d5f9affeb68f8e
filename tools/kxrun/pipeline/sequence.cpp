/*
 * Turns a command line with keyed values into plain options for each frame. The constructor parses
 * the keys once, against the declared parameter types, and stores them beside the index of their
 * assignment. frameOptions then copies the base options and overwrites what depends on the frame,
 * so frames can be asked for in any order. Between the two, values travel as doubles: components
 * makes them from text and plainValue writes them back as text.
 */
#include "pipeline/sequence.hpp"

#include "cli/frames.hpp"
#include "cli/node_text.hpp"
#include "pipeline/stages.hpp"

#include <cmath>
#include <variant>

namespace kxrun {
namespace {

// An int or float gives one number and a vector three, in the order plainValue reads them; a bool
// or text that does not parse gives none.
std::optional<std::vector<double>> components(ValueKind kind, const std::string& text)
{
    const ValueParse parsed = parseValue(kind, text);
    if (!parsed.value)
        return std::nullopt;
    const kx::Value& v = *parsed.value;
    if (const auto* i = std::get_if<std::int32_t>(&v))
        return std::vector<double>{static_cast<double>(*i)};
    if (const auto* f = std::get_if<float>(&v))
        return std::vector<double>{static_cast<double>(*f)};
    if (const auto* vec = std::get_if<KtVector>(&v))
        return std::vector<double>{vec->x, vec->y, vec->z};
    return std::nullopt;
}

}  // namespace

std::string plainValue(ValueKind kind, const std::vector<double>& c)
{
    switch (kind) {
    case ValueKind::Int:
        // 2.5 becomes 3 and -2.5 becomes -3.
        return std::to_string(std::llround(c.at(0)));
    case ValueKind::Float:
        return formatFloat(static_cast<float>(c.at(0)));
    case ValueKind::Vector:
        return formatFloat(static_cast<float>(c.at(0))) + "," +
               formatFloat(static_cast<float>(c.at(1))) + "," +
               formatFloat(static_cast<float>(c.at(2)));
    case ValueKind::Bool:
        break;
    }
    throw std::logic_error("a bool has no keyed value");
}

Sequence::Sequence(const Options& o, const kx::NodeType& type)
    : base_(o), frames_(framesOf(o.frames.value_or(FrameRange{})))
{
    for (std::size_t i = 0; i < o.assignments.size(); ++i) {
        const Assignment& a = o.assignments[i];
        if (!isKeyed(a.value))
            continue;
        const int index = type.findParam(a.name);
        if (index < 0)
            continue;  // building the node names the unknown parameter
        const kx::ParamDecl& decl = type.params()[static_cast<std::size_t>(index)];
        const std::optional<ValueKind> kind = valueKindOf(decl.type);
        if (!kind)
            continue;  // nor can it be set at all, which building the node says
        if (*kind == ValueKind::Bool) {
            throw RunFailure(kExitUsage, "'" + a.text + "': " + a.name +
                                             " is a bool and cannot be keyed (only int, float "
                                             "and vector parameters move between frames)");
        }
        try {
            Keys keys = parseKeys(
                "'" + a.text + "'", a.value,
                [k = *kind](const std::string& text) { return components(k, text); },
                kindExpectation(*kind));
            keyed_.push_back(Keyed{i, *kind, std::move(keys)});
        } catch (const UsageError& e) {
            throw RunFailure(kExitUsage, e.what());
        }
    }
}

Options Sequence::frameOptions(int frame) const
{
    Options o = base_;
    o.frame = frame;
    for (std::string& path : o.outputs)
        path = numberedName(path, frame);
    o.preview = numberedName(o.preview, frame);
    // The four components are azimuth, elevation, zoom and fov, in that order. Without view keys
    // the base's view stays as it is.
    if (o.view_keys) {
        const std::vector<double> v = valueAt(*o.view_keys, frame);
        o.view = CameraView{static_cast<float>(v.at(0)), static_cast<float>(v.at(1)),
                            static_cast<float>(v.at(2)), static_cast<float>(v.at(3))};
    }
    for (const Keyed& k : keyed_) {
        // The stored index fits because the copy keeps the assignments in the base's order.
        Assignment& a = o.assignments[k.index];
        a.value = plainValue(k.kind, valueAt(k.keys, frame));
        // Built after the value is replaced, from the new value and the old text: a value of 1.5
        // at frame 12 reads "name=1.5 (frame 12 of ...)", so a later refusal shows both.
        a.text =
            a.name + "=" + a.value + " (frame " + std::to_string(frame) + " of " + a.text + ")";
    }
    return o;
}

}  // namespace kxrun
