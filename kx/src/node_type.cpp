/*
 * Describes a node type: finds a parameter's position by name and gives access to the procedural
 * method table. The position is in declaration order, which Node relies on to index its values.
 */
#include "kx/host.hpp"

#include <utility>

namespace kx {

const char* typeName(ParamType type)
{
    switch (type) {
    case ParamType::Int:
        return "int";
    case ParamType::Float:
        return "float";
    case ParamType::Bool:
        return "bool";
    case ParamType::Vector:
        return "vector";
    case ParamType::Array:
        return "array";
    }
    return "unknown";
}

// `methods` is kept as a bare pointer, so the table must stay valid for as long as the type is
// used.
NodeType::NodeType(std::string name, std::int32_t kind, std::vector<ParamDecl> params,
                   const KtNodeMethods* methods, std::string source, std::string version,
                   std::optional<WorkMeasure> work)
    : name_(std::move(name)),
      kind_(kind),
      params_(std::move(params)),
      methods_(methods),
      source_(std::move(source)),
      version_(std::move(version)),
      work_(std::move(work))
{
}

int NodeType::findParam(std::string_view name) const
{
    // Types declare a handful of parameters: a scan beats hashing here.
    for (std::size_t i = 0; i < params_.size(); ++i)
        if (params_[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// `derived` is untyped, so the kind is tested before the cast. A table lacking one of the four
// functions gives null, which lets a caller test one pointer instead of four.
const KtProceduralMethods* NodeType::proceduralMethods() const
{
    if (kind_ != KX_NODE_PROCEDURAL || methods_ == nullptr || methods_->derived == nullptr)
        return nullptr;
    const auto* p = static_cast<const KtProceduralMethods*>(methods_->derived);
    const bool complete = p->ProceduralInit != nullptr && p->ProceduralCleanup != nullptr &&
                          p->ProceduralNumNodes != nullptr && p->ProceduralGetNode != nullptr;
    return complete ? p : nullptr;
}

}  // namespace kx
