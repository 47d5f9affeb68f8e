// The C ABI that plug-ins call. Every body runs inside guarded(): no C++
// exception may cross into a plug-in built by another compiler, so each is
// caught here, reported, and turned into the call's neutral result.
#include "kx.h"
#include "kx/host.hpp"

#include "nodes.hpp"
#include "param_list.hpp"
#include "progress.hpp"
#include "report.hpp"
#include "strings.hpp"
#include "threads.hpp"

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kx::Array;
using kx::Node;
using kx::ParamType;
using kx::detail::quoted;
using kx::detail::report;

// Runs `body` and hands back its result, or `fallback` once an exception has been reported. R is
// deduced from `fallback` alone, so callers spell its type out: a plain nullptr would make R
// nullptr_t, hence the static_cast<KtNode*>(nullptr) in KxNode. Being noexcept, it ends the
// process if anything escapes the handlers, which is why each message is built inside a try of its
// own.
template <class R, class Body>
R guarded(const char* function, R fallback, Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise take it. Only the
        // function name is passed on, since composing a longer text could run out of memory again.
        kx::detail::reportOutOfMemory(function);
    } catch (const std::exception& e) {
        try {
            report(std::string(function) + ": " + e.what());
        } catch (...) {
            // Joining the strings allocates, so the report can fail in its turn; the failure is
            // then reported as lack of memory and the text of `e` is lost.
            kx::detail::reportOutOfMemory(function);
        }
    } catch (...) {
        try {
            report(std::string(function) + ": unknown failure");
        } catch (...) {
            kx::detail::reportOutOfMemory(function);
        }
    }
    // Reached from every handler above, never after a body that returned normally.
    return fallback;
}

// The form for calls without a result: it wraps the body in one that answers 0 and passes 0 as the
// fallback, so R is int and the three-argument overload does all the catching. The 0 is dropped.
template <class Body>
void guarded(const char* function, Body&& body) noexcept
{
    guarded(function, 0, [&] {
        body();
        return 0;
    });
}

// Copies the interned text into a string for use in messages; a null name becomes an empty string
// rather than an error.
std::string nameOf(KtString name)
{
    return std::string(kx::stringText(name));
}

// The node behind a handle, or null after saying who was given none.
const Node* nodeFor(const KtNode* node, const char* function, KtString param)
{
    if (node == nullptr)
        report(std::string(function) + ": no node given for parameter " + quoted(nameOf(param)));
    return Node::fromHandle(node);
}

// The setters' counterpart, chosen by the non-const handle. Both overloads are called inside a
// guarded body, so an allocation failure while composing the message ends there and not in the
// plug-in.
Node* nodeFor(KtNode* node, const char* function, KtString param)
{
    if (node == nullptr)
        report(std::string(function) + ": no node given for parameter " + quoted(nameOf(param)) +
               "; nothing changed");
    return Node::fromHandle(node);
}

}  // namespace

extern "C" {

// The default is passed with its own C type, which has to agree with the ParamType beside it:
// int32_t with Int, float with Float, bool with Bool. Value has one alternative for each.
void KxNodeParamInt(KtList* params, int32_t id, const char* name, int32_t def)
{
    (void)id;  // parameters are numbered in declaration order
    guarded("KxNodeParamInt", [&] { kx::detail::declare(params, name, ParamType::Int, def); });
}

void KxNodeParamFlt(KtList* params, int32_t id, const char* name, float def)
{
    (void)id;
    guarded("KxNodeParamFlt", [&] { kx::detail::declare(params, name, ParamType::Float, def); });
}

void KxNodeParamBool(KtList* params, int32_t id, const char* name, bool def)
{
    (void)id;
    guarded("KxNodeParamBool", [&] { kx::detail::declare(params, name, ParamType::Bool, def); });
}

// The three floats become one KtVector, the form in which Value stores a vector default.
void KxNodeParamVec(KtList* params, int32_t id, const char* name, float x, float y, float z)
{
    (void)id;
    guarded("KxNodeParamVec", [&] {
        kx::detail::declare(params, name, ParamType::Vector, KtVector{x, y, z});
    });
}

void KxNodeParamDescribe(KtList* params, const char* name, const char* text, const char* range)
{
    guarded("KxNodeParamDescribe", [&] { kx::detail::describe(params, name, text, range); });
}

void KxNodeParamLimits(KtList* params, const char* name, double min, double max, const char* why)
{
    guarded("KxNodeParamLimits", [&] { kx::detail::limit(params, name, min, max, why); });
}

// The measure is a product, so a repeated name counts as a power: factors {"n", "n"} with n = 16
// stand for 256 units.
void KxNodeWork(KtList* params, const char* unit, int32_t count, const char* const* factors)
{
    guarded("KxNodeWork", [&] { kx::detail::measureWork(params, unit, count, factors); });
}

KtString KxCreateKtStringData_private(const char* text)
{
    // The return type is written out because the body returns both nullptr and a handle, from
    // which a lambda cannot deduce one type.
    return guarded("KxCreateKtStringData_private", KtString{nullptr}, [&]() -> KtString {
        if (text == nullptr) {
            report("KxCreateKtStringData_private: no text given");
            return nullptr;
        }
        return kx::detail::intern(text);
    });
}

// Zero comes back on three paths: no node, a get that the node refused, and an exception. The
// caller cannot tell these from a stored 0; the difference shows in the messages.
int32_t KxNodeGetInt(const KtNode* node, KtString name)
{
    return guarded("KxNodeGetInt", int32_t{0}, [&]() -> int32_t {
        const Node* n = nodeFor(node, "KxNodeGetInt", name);
        return n ? n->getInt(kx::stringText(name)) : 0;
    });
}

float KxNodeGetFlt(const KtNode* node, KtString name)
{
    return guarded("KxNodeGetFlt", 0.0f, [&] {
        const Node* n = nodeFor(node, "KxNodeGetFlt", name);
        return n ? n->getFlt(kx::stringText(name)) : 0.0f;
    });
}

// A refused get reads as false, even for a parameter whose default is true.
bool KxNodeGetBool(const KtNode* node, KtString name)
{
    return guarded("KxNodeGetBool", false, [&] {
        const Node* n = nodeFor(node, "KxNodeGetBool", name);
        return n ? n->getBool(kx::stringText(name)) : false;
    });
}

KtVector KxNodeGetVec(const KtNode* node, KtString name)
{
    return guarded("KxNodeGetVec", KtVector{0.0f, 0.0f, 0.0f}, [&] {
        const Node* n = nodeFor(node, "KxNodeGetVec", name);
        return n ? n->getVec(kx::stringText(name)) : KtVector{0.0f, 0.0f, 0.0f};
    });
}

KtNode* KxNode(void* universe, KtString type, KtString name, const KtNode* parent)
{
    return guarded("KxNode", static_cast<KtNode*>(nullptr), [&]() -> KtNode* {
        // Checked before anything is made, so this refusal has nothing to free.
        if (universe != nullptr || parent != nullptr) {
            report("KxNode: universe and parent are reserved and must be null; no node of type " +
                   quoted(nameOf(type)) + " made");
            return nullptr;
        }
        kx::NodePtr node = kx::createNode(kx::stringText(type), kx::stringText(name));
        // createNode has already reported an unknown type, so no second message is added.
        if (node == nullptr)
            return nullptr;
        // Owned by the host from now on; expand() takes it back when a
        // procedural returns it.
        kx::detail::markHandedOut(node.get());
        // Released last: until here the NodePtr owns the node and would free it if marking it
        // threw.
        return node.release()->handle();
    });
}

// The setters drop the bool that the node answers, so a plug-in learns of a refused set through
// the message handler alone.
void KxNodeSetInt(KtNode* node, KtString name, int32_t value)
{
    guarded("KxNodeSetInt", [&] {
        if (Node* n = nodeFor(node, "KxNodeSetInt", name))
            n->setInt(kx::stringText(name), value);
    });
}

void KxNodeSetFlt(KtNode* node, KtString name, float value)
{
    guarded("KxNodeSetFlt", [&] {
        if (Node* n = nodeFor(node, "KxNodeSetFlt", name))
            n->setFlt(kx::stringText(name), value);
    });
}

void KxNodeSetBool(KtNode* node, KtString name, bool value)
{
    guarded("KxNodeSetBool", [&] {
        if (Node* n = nodeFor(node, "KxNodeSetBool", name))
            n->setBool(kx::stringText(name), value);
    });
}

void KxNodeSetVec(KtNode* node, KtString name, float x, float y, float z)
{
    guarded("KxNodeSetVec", [&] {
        if (Node* n = nodeFor(node, "KxNodeSetVec", name))
            n->setVec(kx::stringText(name), KtVector{x, y, z});
    });
}

void KxNodeSetArray(KtNode* node, KtString name, KtArray* array)
{
    // Owned from the first line, so that every refusal below frees it.
    std::unique_ptr<Array> owned(reinterpret_cast<Array*>(array));
    // Ownership moves on only when a node was found. With a null handle, or an exception before
    // the move, `owned` still holds the array and frees it when this function returns.
    guarded("KxNodeSetArray", [&] {
        if (Node* n = nodeFor(node, "KxNodeSetArray", name))
            n->setArray(kx::stringText(name), std::move(owned));
    });
}

KtArray* KxArrayConvert(uint32_t count, uint8_t keys, uint8_t type, const void* data)
{
    return guarded("KxArrayConvert", static_cast<KtArray*>(nullptr), [&]() -> KtArray* {
        // to_string takes the uint8_t values as int, so keys and type appear as numbers and not as
        // characters.
        const std::string what = "KxArrayConvert: cannot make an array of " +
                                 std::to_string(count) + " x " + std::to_string(keys) +
                                 " elements of type " + std::to_string(type);
        const std::size_t element = Array::elementSize(type);
        // Must precede the overflow test, which divides by `element`.
        if (element == 0) {
            report(what + ": unknown element type");
            return nullptr;
        }
        // A zero `count` is accepted, unlike zero keys: 0 x 1 elements give an empty array, for
        // which `data` may be null.
        if (keys == 0) {
            report(what + ": an array needs at least one key");
            return nullptr;
        }
        // Cannot overflow: the largest 32-bit count times 255 keys stays far below 64 bits.
        const std::uint64_t elements = std::uint64_t(count) * keys;
        // Divides instead of multiplying, so the test itself cannot wrap. With a 32-bit size_t and
        // 12-byte vectors, 357913941 elements pass and one more is refused.
        if (elements > std::numeric_limits<std::size_t>::max() / element) {
            report(what + ": the size does not fit in memory addresses");
            return nullptr;
        }
        const std::size_t size = std::size_t(elements) * element;
        if (size != 0 && data == nullptr) {
            report(what + ": no elements given");
            return nullptr;
        }
        const auto* first = static_cast<const std::byte*>(data);
        std::vector<std::byte> bytes;
        try {
            // Allocates before it reads: a failed allocation touches no
            // element of the caller's buffer. The storage of an array
            // dropped earlier is taken where one fits, already faulted in.
            bytes = Array::storageFor(size);
            // The room is already reserved, so this copies without allocating and without zeroing
            // the bytes first. For 10000 vectors with one key, 120000 bytes are copied.
            bytes.assign(first, first + size);
        } catch (const std::bad_alloc&) {
            report(what + ": out of memory for " + std::to_string(size) + " bytes", true);
            return nullptr;
        } catch (const std::length_error&) {
            report(what + ": " + std::to_string(size) + " bytes is more than an array can hold");
            return nullptr;
        }
        // The constructor checks the byte count against count x keys x element size, which `size`
        // matches. Should `new` fail, the vector frees its storage and guarded() answers null.
        auto* made = new Array(count, keys, type, std::move(bytes));
        return reinterpret_cast<KtArray*>(made);
    });
}

// For an array still held by the caller: one given to KxNodeSetArray has an owner already and
// would be deleted twice. Null does nothing. The destructor may keep the storage for a later
// KxArrayConvert.
void KxArrayDestroy(KtArray* array)
{
    guarded("KxArrayDestroy", [&] { delete reinterpret_cast<Array*>(array); });
}

// The handle is a Thread* passed as void*; KxThreadWait and KxThreadClose cast it straight back,
// so they must be given exactly this pointer or null.
void* KxThreadCreate(KtThreadEntryFn entry, void* data, int priority)
{
    (void)priority;  // reserved
    return guarded("KxThreadCreate", static_cast<void*>(nullptr),
                   [&] { return static_cast<void*>(kx::detail::startThread(entry, data)); });
}

void KxThreadWait(void* thread)
{
    guarded("KxThreadWait",
            [&] { kx::detail::waitThread(static_cast<kx::detail::Thread*>(thread)); });
}

// Comes last for a handle, which must not be used again afterwards.
void KxThreadClose(void* thread)
{
    guarded("KxThreadClose",
            [&] { kx::detail::closeThread(static_cast<kx::detail::Thread*>(thread)); });
}

void KxReportProgress(uint64_t done, uint64_t total)
{
    // Pairs the progress object with the index being expanded, so that reports from indices
    // expanded at the same time are credited separately. A null progress means there is nothing to
    // report to, and the call does nothing.
    const kx::detail::ProgressPlace place = kx::detail::currentProgress();
    if (place.progress != nullptr)
        place.progress->reported(place.index, done, total);
}

}  // extern "C"
