#include "registry.hpp"

#include "report.hpp"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace kx {
namespace {

// The host's own point cloud: what a procedural hands back. Its points are
// drawn as spheres of one radius; "mode" picks the primitive and
// "step_size" the volume step, both read by whatever renders the nodes.
std::unique_ptr<NodeType> pointsType()
{
    std::vector<ParamDecl> params = {
        {"points", ParamType::Array, std::int32_t{0}},
        {"radius", ParamType::Float, 0.5f},
        {"mode", ParamType::Int, std::int32_t{0}},
        {"step_size", ParamType::Float, 0.0f},
    };
    return std::make_unique<NodeType>("points", KX_NODE_SHAPE, std::move(params), nullptr,
                                      "built-in", KX_VERSION);
}

class Registry {
public:
    Registry() { add(pointsType()); }

    const NodeType* add(std::unique_ptr<NodeType> type)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (by_name_.count(type->name()) != 0)
            return nullptr;
        const NodeType* t = type.get();
        types_.push_back(std::move(type));
        // The key views the type's own name, which never moves or dies.
        by_name_.emplace(std::string_view(t->name()), t);
        return t;
    }

    const NodeType* find(std::string_view name) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = by_name_.find(name);
        return it == by_name_.end() ? nullptr : it->second;
    }

    std::vector<const NodeType*> all() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<const NodeType*> out;
        out.reserve(types_.size());
        for (const auto& t : types_)
            out.push_back(t.get());
        return out;
    }

private:
    // A plain mutex, not a reader-writer lock: MinGW's let two writers in
    // at once under Windows, and lookups are short.
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<NodeType>> types_;
    std::unordered_map<std::string_view, const NodeType*> by_name_;
};

Registry& registry()
{
    // Never destroyed: nodes and plug-in threads may outlive static objects.
    static Registry* const instance = new Registry;
    return *instance;
}

}  // namespace

namespace detail {

const NodeType* registerType(std::unique_ptr<NodeType> type)
{
    return registry().add(std::move(type));
}

}  // namespace detail

std::vector<const NodeType*> nodeTypes()
{
    return registry().all();
}

const NodeType* findNodeType(std::string_view name)
{
    return registry().find(name);
}

NodePtr createNode(std::string_view type, std::string_view name)
{
    const NodeType* t = findNodeType(type);
    if (t == nullptr) {
        detail::report("cannot make a node of type " + detail::quoted(std::string(type)) +
                       ": no such node type is registered");
        return nullptr;
    }
    return std::make_unique<Node>(*t, std::string(name));
}

}  // namespace kx
