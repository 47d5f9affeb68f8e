/*
 * Holds a node's parameter values and converts between Node and its KtNode handle. The constructor
 * stores one value per declaration, in declaration order, so the index slot() finds in the type
 * also indexes values_. The typed getters and setters go through slot(), which matches name and
 * type and reports a refusal, so std::get never meets another alternative. Separately, a
 * process-wide set under its own mutex records the nodes handed out: markHandedOut adds one,
 * takeBack removes it, and the destructor removes one that is still listed.
 */
#include "kx/host.hpp"

#include "immortal.hpp"
#include "nodes.hpp"
#include "report.hpp"

#include <mutex>
#include <unordered_set>
#include <utility>

namespace kx {
namespace detail {
namespace {

// The set keeps bare addresses and owns no node; the functions below lock the mutex before they
// touch it.
struct HandedOut {
    std::mutex mutex;
    std::unordered_set<const Node*> nodes;
};

HandedOut& handedOut() noexcept
{
    // Nothing allocated: a node's destructor, perhaps while an exception
    // for want of memory unwinds, may be the first to ask.
    return immortal<HandedOut>();
}

void forget(const Node* node)
{
    HandedOut& h = handedOut();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.nodes.erase(node);
}

}  // namespace

void markHandedOut(Node* node)
{
    HandedOut& h = handedOut();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.nodes.insert(node);
}

// Test and removal are one step under the lock, so of two calls with the same pointer only one
// gets true. The pointer is compared, not dereferenced, and so need not point at a live node.
bool takeBack(Node* node)
{
    HandedOut& h = handedOut();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.nodes.erase(node) == 1;
}

}  // namespace detail

namespace {

// A declared default of the parameter's own type, or zero of that type: a
// default of another type must not leave a value that typed access cannot
// read.
template <class T>
T defaultOf(const Value& value)
{
    const T* v = std::get_if<T>(&value);
    return v != nullptr ? *v : T{};
}

}  // namespace

// The node keeps a pointer to its type, not a copy, so the type must outlive the node.
Node::Node(const NodeType& type, std::string name) : type_(&type), name_(std::move(name))
{
    values_.reserve(type.params().size());
    for (const ParamDecl& p : type.params()) {
        switch (p.type) {
        case ParamType::Int:
            values_.emplace_back(defaultOf<std::int32_t>(p.default_value));
            break;
        case ParamType::Float:
            values_.emplace_back(defaultOf<float>(p.default_value));
            break;
        case ParamType::Bool:
            values_.emplace_back(defaultOf<bool>(p.default_value));
            break;
        case ParamType::Vector:
            values_.emplace_back(defaultOf<KtVector>(p.default_value));
            break;
        case ParamType::Array:
        default:  // keeps one value per declaration whatever the code
            // An array parameter starts as a null pointer whatever default was declared, so
            // getArray gives null until a setArray succeeds.
            values_.emplace_back(std::unique_ptr<Array>());
            break;
        }
    }
}

Node::~Node()
{
    // Erasing an address that is not listed does nothing, so this suits every node. Without it,
    // the address of a destroyed node would stay listed, and a new node at the same address would
    // pass takeBack without having been handed out.
    detail::forget(this);
}

// Finds the index only when the declared type is exactly `wanted`; nothing is converted, so an int
// parameter cannot be read as a float. `setting` affects the message alone. Setting a float on the
// unnamed built-in points node's "mode" reports: cannot set float "mode" on a node of type
// "points": the parameter is declared as int; nothing changed.
int Node::slot(std::string_view param, ParamType wanted, bool setting) const
{
    const int index = type_->findParam(param);
    if (index >= 0 && type_->params()[std::size_t(index)].type == wanted)
        return index;

    std::string what = setting ? "cannot set " : "cannot get ";
    what += std::string(typeName(wanted)) + " " + detail::quoted(std::string(param));
    what += setting ? " on" : " of";
    what += " a node of type " + detail::quoted(type_->name());
    if (!name_.empty())
        what += " named " + detail::quoted(name_);
    if (index < 0)
        what += ": the type declares no such parameter";
    else
        what += ": the parameter is declared as " +
                std::string(typeName(type_->params()[std::size_t(index)].type));
    what += setting ? "; nothing changed" : "; giving zero";
    detail::report(what);
    return -1;
}

// The parameter type that holds values of type T.
template <class T>
constexpr ParamType paramTypeOf();
template <>
constexpr ParamType paramTypeOf<std::int32_t>()
{
    return ParamType::Int;
}
template <>
constexpr ParamType paramTypeOf<float>()
{
    return ParamType::Float;
}
template <>
constexpr ParamType paramTypeOf<bool>()
{
    return ParamType::Bool;
}
template <>
constexpr ParamType paramTypeOf<KtVector>()
{
    return ParamType::Vector;
}

// A refused read gives T{}, which the caller cannot tell from a stored zero; only the report shows
// the difference.
template <class T>
T Node::get(std::string_view param) const
{
    const int i = slot(param, paramTypeOf<T>(), false);
    return i < 0 ? T{} : std::get<T>(values_[std::size_t(i)]);
}

template <class T>
bool Node::set(std::string_view param, T value)
{
    const int i = slot(param, paramTypeOf<T>(), true);
    if (i < 0)
        return false;
    // T matches the declared type here, so the variant keeps the alternative it was built with and
    // later std::get calls still succeed.
    values_[std::size_t(i)] = value;
    return true;
}

std::int32_t Node::getInt(std::string_view param) const
{
    return get<std::int32_t>(param);
}

float Node::getFlt(std::string_view param) const
{
    return get<float>(param);
}

bool Node::getBool(std::string_view param) const
{
    return get<bool>(param);
}

KtVector Node::getVec(std::string_view param) const
{
    return get<KtVector>(param);
}

// The node keeps ownership of the array. Null means either that none was set or that the read was
// refused, and only the refusal is reported.
const Array* Node::getArray(std::string_view param) const
{
    const int i = slot(param, ParamType::Array, false);
    return i < 0 ? nullptr : std::get<std::unique_ptr<Array>>(values_[std::size_t(i)]).get();
}

bool Node::setInt(std::string_view param, std::int32_t value)
{
    return set(param, value);
}

bool Node::setFlt(std::string_view param, float value)
{
    return set(param, value);
}

bool Node::setBool(std::string_view param, bool value)
{
    return set(param, value);
}

bool Node::setVec(std::string_view param, KtVector value)
{
    return set(param, value);
}

bool Node::setArray(std::string_view param, std::unique_ptr<Array> array)
{
    // `array` is ours from here on: a refused set frees it on return.
    if (array == nullptr) {
        detail::report("cannot set array " + detail::quoted(std::string(param)) +
                       " on a node of type " + detail::quoted(type_->name()) +
                       ": no array given; nothing changed");
        return false;
    }
    const int i = slot(param, ParamType::Array, true);
    if (i < 0)
        return false;
    // The array held before is freed here, so a pointer from an earlier getArray must not be used
    // after this.
    values_[std::size_t(i)] = std::move(array);
    return true;
}

// The handle is the node's own address under another type. fromHandle just casts it back, without
// any check, so it must be given a pointer that came from here; null stays null.
KtNode* Node::handle()
{
    return reinterpret_cast<KtNode*>(this);
}

const KtNode* Node::handle() const
{
    return reinterpret_cast<const KtNode*>(this);
}

Node* Node::fromHandle(KtNode* node)
{
    return reinterpret_cast<Node*>(node);
}

const Node* Node::fromHandle(const KtNode* node)
{
    return reinterpret_cast<const Node*>(node);
}

}  // namespace kx
