#include "cli/node_text.hpp"

#include "cli/node_hooks.hpp"

#include <algorithm>

namespace kxrun {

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

std::optional<kx::Value> currentValue(const kx::Node& node, const kx::ParamDecl& decl)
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

bool setValue(kx::Node& node, const std::string& name, const kx::Value& value)
{
    if (const auto* i = std::get_if<std::int32_t>(&value))
        return node.setInt(name, *i);
    if (const auto* f = std::get_if<float>(&value))
        return node.setFlt(name, *f);
    if (const auto* b = std::get_if<bool>(&value))
        return node.setBool(name, *b);
    return node.setVec(name, std::get<KtVector>(value));
}

std::string listText(const std::vector<const kx::NodeType*>& types)
{
    std::string out;
    for (const kx::NodeType* t : types) {
        const char* kind = t->kind() == KX_NODE_PROCEDURAL ? "procedural" : "built-in";
        out += t->name() + " (" + kind +
               (t->source() == "built-in" ? std::string() : ", " + t->source()) + ")\n";
        std::size_t width = 0;
        for (const kx::ParamDecl& d : t->params())
            width = std::max(width, d.name.size());
        for (const kx::ParamDecl& d : t->params()) {
            std::string type = kx::typeName(d.type);
            std::string def =
                d.type == kx::ParamType::Array ? "(empty)" : formatValue(d.default_value);
            std::string line = "  " + d.name + std::string(width - d.name.size() + 2, ' ') + type +
                               std::string(type.size() < 8 ? 8 - type.size() : 1, ' ') + def;
            if (std::optional<std::string_view> what = paramDescription(t->name(), d.name)) {
                line.resize(std::max(line.size() + 2, width + 40), ' ');
                line += *what;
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
        out += d.name;
    }
    return out;
}

std::vector<std::string> nodeComments(const kx::Node& node)
{
    std::vector<std::string> c;
    c.push_back(std::string("generator kxrun ") + KXRUN_VERSION);
    c.push_back("node_type " + node.type().name());
    for (const kx::ParamDecl& d : node.type().params()) {
        std::optional<kx::Value> v = currentValue(node, d);
        c.push_back("param " + d.name + " " + kx::typeName(d.type) + " " +
                    (v ? formatValue(*v) : "(array)"));
    }
    return c;
}

}  // namespace kxrun
