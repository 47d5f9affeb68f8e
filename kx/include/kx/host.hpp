// The host-facing C++ API of the stand-in renderer library: node types,
// nodes, arrays, plug-in loading and procedural expansion. Plug-ins never
// see this; they meet the host only through the C ABI in kx.h.
#pragma once

#include "kx.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Types of the C++ API are exported from the shared library too.
#if defined(_WIN32)
#if defined(KX_BUILDING_LIBRARY)
#define KX_CXX_API __declspec(dllexport)
#else
#define KX_CXX_API __declspec(dllimport)
#endif
#else
#define KX_CXX_API __attribute__((visibility("default")))
#endif

namespace kx {

// Where kx's messages go: a refused call, a failed expansion, a plug-in
// that did not load, each one line without a trailing newline. Called from
// any thread, possibly from several at once; it must not throw (a throwing
// handler's message goes to stderr instead).
using MessageHandler = std::function<void(std::string_view message)>;
// Installs the handler for the whole process; an empty one restores the
// default, which writes each line to stderr prefixed "kx: ".
KX_CXX_API void setMessageHandler(MessageHandler handler);

// Parameter types a node type can declare.
enum class ParamType : std::uint8_t {
    Int = KX_TYPE_INT,
    Float = KX_TYPE_FLOAT,
    Bool = KX_TYPE_BOOL,
    Vector = KX_TYPE_VECTOR,
    Array = KX_TYPE_ARRAY,
};

// "int", "float", "bool", "vector", "array".
KX_CXX_API const char* typeName(ParamType type);

// The text of an interned name (from KxCreateKtStringData_private); empty
// for null. Valid for the life of the process.
KX_CXX_API std::string_view stringText(KtString name);

// An array made by KxArrayConvert: its own copy of the elements.
class KX_CXX_API Array {
public:
    Array(std::uint32_t count, std::uint8_t keys, std::uint8_t element_type,
          std::vector<std::byte> bytes);
    // Gives its storage back for the next array of about its size.
    ~Array();
    Array(const Array&) = default;
    Array& operator=(const Array&) = default;

    // Empty storage with room for `size` bytes, to fill and hand to the
    // constructor: the storage of an array destroyed before when one of a
    // fitting size is kept, so that copying into it touches pages already
    // mapped. A host that expands node after node makes and drops arrays of
    // the same sizes over and over, and faulting a fresh array's pages in
    // costs several times the copy itself. Throws std::bad_alloc.
    static std::vector<std::byte> storageFor(std::size_t size);
    std::uint32_t count() const { return count_; }
    std::uint8_t keys() const { return keys_; }
    std::uint8_t elementType() const { return element_type_; }
    const void* data() const { return bytes_.data(); }
    std::size_t byteSize() const { return bytes_.size(); }
    // The elements as vectors; empty unless elementType() is KX_TYPE_VECTOR.
    const KtVector* vectors() const;

    // Size of one element of a type code, 0 for an unknown code.
    static std::size_t elementSize(std::uint8_t element_type);

private:
    std::uint32_t count_;
    std::uint8_t keys_;
    std::uint8_t element_type_;
    std::vector<std::byte> bytes_;
};

// A declared default; arrays have no default (an empty array).
using Value = std::variant<std::int32_t, float, bool, KtVector>;

// Values a node cannot work with: below `min` or above `max` (either may
// be infinite), refused by a host before expanding, for the reason `why`.
struct ParamLimits {
    double min;
    double max;
    std::string why;
};

struct ParamDecl {
    std::string name;
    ParamType type;
    Value default_value;  // unused for ParamType::Array
    // What the node type says of the parameter, if anything (from its
    // description calls or its description file): one line on what it
    // does, the values that give sensible results, and hard limits.
    std::string description = {};
    std::string range = {};
    std::optional<ParamLimits> limits = std::nullopt;
};

// How much work expanding a node is: the product of the values of the int
// parameters in `factors`, counted in `unit`.
struct WorkMeasure {
    std::string unit;
    std::vector<std::string> factors;
};

class KX_CXX_API NodeType {
public:
    NodeType(std::string name, std::int32_t kind, std::vector<ParamDecl> params,
             const KtNodeMethods* methods, std::string source, std::string version,
             std::optional<WorkMeasure> work = std::nullopt);
    const std::string& name() const { return name_; }
    std::int32_t kind() const { return kind_; }
    // In declaration order.
    const std::vector<ParamDecl>& params() const { return params_; }
    // Index into params(), or -1.
    int findParam(std::string_view name) const;
    // Null for a built-in type.
    const KtNodeMethods* methods() const { return methods_; }
    // Null unless a procedural with a complete table.
    const KtProceduralMethods* proceduralMethods() const;
    // The plug-in file the type came from, or "built-in".
    const std::string& source() const { return source_; }
    const std::string& version() const { return version_; }
    // Null when the type does not say.
    const std::optional<WorkMeasure>& work() const { return work_; }

private:
    std::string name_;
    std::int32_t kind_;
    std::vector<ParamDecl> params_;
    const KtNodeMethods* methods_;
    std::string source_;
    std::string version_;
    std::optional<WorkMeasure> work_;
};

// One node: its type's parameters, each holding its default until set.
// Getters and setters report a name that is not declared, or declared with
// another type (through the message handler) (naming node type and parameter); a refused set
// changes nothing and answers false.
class KX_CXX_API Node {
public:
    explicit Node(const NodeType& type, std::string name = {});
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const NodeType& type() const { return *type_; }
    const std::string& name() const { return name_; }

    std::int32_t getInt(std::string_view param) const;
    float getFlt(std::string_view param) const;
    bool getBool(std::string_view param) const;
    KtVector getVec(std::string_view param) const;
    // Null when no array was set.
    const Array* getArray(std::string_view param) const;

    bool setInt(std::string_view param, std::int32_t value);
    bool setFlt(std::string_view param, float value);
    bool setBool(std::string_view param, bool value);
    bool setVec(std::string_view param, KtVector value);
    // The node takes the array whether or not the set is accepted.
    bool setArray(std::string_view param, std::unique_ptr<Array> array);

    // The C handle of this node, and back.
    KtNode* handle();
    const KtNode* handle() const;
    static Node* fromHandle(KtNode* node);
    static const Node* fromHandle(const KtNode* node);

private:
    // Index of `param` in values_ when it is declared with type `wanted`;
    // otherwise -1 after reporting why (`setting` picks the wording).
    int slot(std::string_view param, ParamType wanted, bool setting) const;
    // Typed access for the value types (int, float, bool, vector): zero of
    // the type for a refused get, false and no change for a refused set.
    template <class T>
    T get(std::string_view param) const;
    template <class T>
    bool set(std::string_view param, T value);

    const NodeType* type_;
    std::string name_;
    std::vector<std::variant<std::int32_t, float, bool, KtVector, std::unique_ptr<Array>>> values_;
};

using NodePtr = std::unique_ptr<Node>;

struct LoadResult {
    int types_registered = 0;
    // One line per failure, naming the file and the reason; each was also
    // given to the message handler.
    std::vector<std::string> errors;
    // True when memory ran out while loading: some file or type may be
    // missing for that reason alone, not because it is absent or broken.
    bool out_of_memory = false;
    // Lines about files that loaded all the same (a malformed description
    // file: its types show types and defaults only); each was also given
    // to the message handler.
    std::vector<std::string> warnings;
};

// Loads plug-ins: each path is a shared library, or a folder whose shared
// libraries (.so, .dll, .dylib) are loaded in name order. A failing file does
// not stop the others. Loading the same file twice registers nothing new.
KX_CXX_API LoadResult loadPlugins(const std::vector<std::string>& paths);

// Registered node types, built-ins first, then in load order.
KX_CXX_API std::vector<const NodeType*> nodeTypes();
KX_CXX_API const NodeType* findNodeType(std::string_view name);

// A node of a registered type with its defaults; null and a message for an
// unknown type.
KX_CXX_API NodePtr createNode(std::string_view type, std::string_view name = {});

struct ExpandOptions {
    // 1 expands the indices one after another on the calling thread; N > 1
    // expands up to N indices at once on a pool of N threads; 0 or less
    // means one per hardware thread.
    int jobs = 1;
    // Called on the calling thread's behalf (serialised, never concurrently)
    // after each index finishes, with the number done and the total.
    std::function<void(int done, int total)> on_progress;
    // When set, each index's node (null when it has none) is handed here as
    // soon as its ProceduralGetNode returns, instead of being kept in
    // ExpandResult::nodes (whose entry then stays null), so that a host can
    // write and free nodes while others are still being expanded. Called
    // like on_progress (serialised, just before it), in the order the
    // indices finish, which is not index order when jobs > 1.
    std::function<void(int index, NodePtr node)> on_node = nullptr;
    // Only the indices [first_index, end_index) are expanded (end_index
    // below 0: up to the last), so that a host can spread one node's
    // indices over several processes or machines. The range is clipped to
    // [0, ProceduralNumNodes); on_progress counts the indices in it.
    int first_index = 0;
    int end_index = -1;
    // Called like on_progress while indices are still being expanded, with
    // how much more of one index is done, as a share of one index (0 to 1):
    // what the plug-in reports with KxReportProgress, or else the share of
    // the threads it started for that index that have returned. The shares
    // of one index never add up to more than 1. `total` is the number of
    // indices, as on_progress gives it (which may not have been called yet).
    std::function<void(double share, int total)> on_share = nullptr;
};

struct ExpandResult {
    bool ok = false;             // false: init failed or the node is no procedural
    std::string error;           // why, when !ok
    int num_nodes = 0;           // what ProceduralNumNodes answered
    std::vector<NodePtr> nodes;  // one per index in [0, num_nodes), null where none
    int first_index = 0;         // the indices expanded: [first_index, end_index)
    int end_index = 0;
    std::vector<std::string> failures;  // one line per failure recorded during the expansion
    bool out_of_memory = false;         // true when any recorded failure was an allocation failure
};

// Init, NumNodes, GetNode for every index, Cleanup. The result is the same
// whatever `jobs` is. Recorded as failures: every host call refused or
// failed on behalf of the expansion (on the expanding threads or on
// threads the plug-in started meanwhile), every plug-in thread entry that
// returned non-zero and every exception a procedural method threw. A host
// treats `!ok || !failures.empty()` as a failed expansion.
KX_CXX_API ExpandResult expand(Node& procedural, const ExpandOptions& options = {});

// Init, NumNodes and Cleanup only: how many indices `procedural` would
// expand to (ExpandResult::num_nodes), with no node made, so that a host
// can choose a range of them before expanding. Failures are recorded and
// reported as by expand(); `nodes` stays empty.
KX_CXX_API ExpandResult countNodes(Node& procedural);

}  // namespace kx
