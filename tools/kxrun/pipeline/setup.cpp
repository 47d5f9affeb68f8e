/*
 * Takes a run from its options to a node ready to expand. Loading must come first, since the type
 * is looked up among the registered ones, and building needs the type that the lookup gives. A
 * refusal leaves as a RunFailure: usage status for a wrong argument, run-time status when memory
 * runs out, no type is registered or the node cannot be created. Building can be repeated for one
 * type, as a sequence does to check its frames' values.
 */
#include "cli/node_text.hpp"
#include "core/run_record.hpp"
#include "pipeline/stages.hpp"
#include "platform/platform.hpp"
#include "platform/plugin_paths.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kxrun {
namespace {

// Lists the types a run accepts, for the message about a refused name; "none" keeps that message
// readable when there are none.
std::string proceduralTypeNames()
{
    std::string names;
    for (const kx::NodeType* t : kx::nodeTypes()) {
        if (t->kind() != KX_NODE_PROCEDURAL)
            continue;
        if (!names.empty())
            names += ", ";
        names += t->name();
    }
    return names.empty() ? "none" : names;
}

// The checks build on each other: the index must be known before the declaration is read, and the
// kind before the text is parsed. The limits are then tested on the parsed value, before the node
// is touched.
void applyAssignment(kx::Node& node, const Assignment& a)
{
    const kx::NodeType& type = node.type();
    const std::string& text = a.text;  // escaped with the whole message
    const std::string name = givenName(a.name);
    const int index = type.findParam(name);
    if (index < 0) {
        throw RunFailure(kExitUsage, "'" + text + "': " + type.name() + " has no parameter '" +
                                         a.name + "' (valid: " + paramNames(type) + ")");
    }
    const kx::ParamDecl& decl = type.params()[static_cast<std::size_t>(index)];
    const std::optional<ValueKind> kind = valueKindOf(decl.type);
    if (!kind) {
        throw RunFailure(kExitUsage, "'" + text + "': " + nameToken(name) + " is an " +
                                         kx::typeName(decl.type) +
                                         " and cannot be set from the command line");
    }
    const ValueParse parsed = parseValue(*kind, a.value);
    if (!parsed.value)
        throw RunFailure(kExitUsage, "'" + text + "': " + parsed.error);
    if (std::optional<std::string> why = limitRefusal(decl, *parsed.value))
        throw RunFailure(kExitUsage, "'" + text + "': " + *why);
    if (!setValue(node, name, *parsed.value))
        throw RunFailure(kExitUsage, "'" + text + "': refused by the node type");
}

}  // namespace

void loadPluginStage(const Options& o)
{
    for (const std::string& p : o.plugin_paths) {
        std::error_code ec;
        // With the error code, a path that cannot be examined counts as missing instead of
        // throwing a filesystem error. The loop ends before anything is loaded, so one bad path
        // stops the run early.
        if (!std::filesystem::exists(p, ec)) {
            throw RunFailure(kExitUsage,
                             "--plugin-path: expected an existing file or folder, got '" + p + "'");
        }
    }
    const std::vector<std::string> search = pluginSearchPaths(executableDir(), o.plugin_paths);
    const kx::LoadResult loaded = kx::loadPlugins(search);
    // A type missing for want of memory must not read as an unknown type.
    if (loaded.out_of_memory)
        throw RunFailure(kExitRuntime, "out of memory");
    // One registered type is enough to go on; whether it is the type asked for is settled in
    // resolveTypeStage.
    if (loaded.types_registered > 0)
        return;
    std::string where;
    for (const std::string& p : search)
        where += (where.empty() ? "" : ", ") + p;
    throw RunFailure(kExitRuntime, "no plug-in found (looked in " +
                                       (where.empty() ? std::string("nothing") : where) +
                                       "; --plugin-path adds a file or folder)");
}

const kx::NodeType* resolveTypeStage(const Options& o)
{
    if (o.list && o.node_type.empty()) {
        // Only what a command line can expand: built-in types are the
        // host's own, made by plug-ins rather than by users.
        std::vector<const kx::NodeType*> runnable;
        for (const kx::NodeType* t : kx::nodeTypes()) {
            if (t->kind() == KX_NODE_PROCEDURAL)
                runnable.push_back(t);
        }
        std::fputs(listText(runnable).c_str(), stdout);
        return nullptr;
    }
    const kx::NodeType* type = kx::findNodeType(o.node_type);
    // The null test comes first because the kind is read through the pointer. With --list a type
    // that is not procedural passes, as it is only described and not expanded.
    if (type == nullptr || (!o.list && type->kind() != KX_NODE_PROCEDURAL)) {
        throw RunFailure(kExitUsage, std::string(type == nullptr ? "unknown node type '"
                                                                 : "not a procedural node type '") +
                                         o.node_type + "' (known: " + proceduralTypeNames() + ")");
    }
    if (o.list) {
        std::fputs(listText({type}).c_str(), stdout);
        return nullptr;
    }
    return type;
}

// Each call makes a fresh node and applies the assignments in their given order. The first one
// refused throws, so a message names a single argument even when several are wrong.
kx::NodePtr buildNodeStage(const kx::NodeType& type, const std::vector<Assignment>& assignments)
{
    kx::NodePtr node = kx::createNode(type.name());
    if (!node)
        throw RunFailure(kExitRuntime, "cannot create a node of type '" + type.name() + "'");
    for (const Assignment& a : assignments)
        applyAssignment(*node, a);
    return node;
}

}  // namespace kxrun
