// Nodes: defaults, typed access through both APIs, and refused access.
#include "counting_params.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using kxtest::ktString;

namespace {

// Exact comparison without a tolerance: the tests only compare values that were stored and read
// back, never computed ones.
bool sameVector(KtVector a, KtVector b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Element i is (i, 2i, -1), so element 6 is (6, 12, -1). The vector dies on return, so the tests
// that read the array later rely on it holding its own elements. The caller owns the result until
// it hands it to a node.
KtArray* someVectors(std::uint32_t count)
{
    std::vector<KtVector> v;
    for (std::uint32_t i = 0; i < count; ++i)
        v.push_back({float(i), float(i) * 2.0f, -1.0f});
    return KxArrayConvert(count, 1, KX_TYPE_VECTOR, v.data());
}

TEST(Node, StartsWithTheDefaultsItsTypeDeclares)
{
    const kx::NodeType& type = kxtest::countingType();
    kx::NodePtr node = kx::createNode("counting", "n");
    ASSERT_NE(node, nullptr);
    // Compares addresses: the node must refer to the registered type itself, not to an equal one.
    EXPECT_EQ(&node->type(), &type);
    EXPECT_EQ(node->name(), "n");
    // With an empty list the loop below would check nothing and the test would still pass.
    ASSERT_FALSE(type.params().empty());
    for (const kx::ParamDecl& p : type.params()) {
        SCOPED_TRACE(p.name);
        // Each parameter is read with the getter of its declared type, because a getter of another
        // type is refused and gives zero.
        switch (p.type) {
        case kx::ParamType::Int:
            EXPECT_EQ(node->getInt(p.name), std::get<std::int32_t>(p.default_value));
            break;
        case kx::ParamType::Float:
            EXPECT_EQ(node->getFlt(p.name), std::get<float>(p.default_value));
            break;
        case kx::ParamType::Bool:
            EXPECT_EQ(node->getBool(p.name), std::get<bool>(p.default_value));
            break;
        case kx::ParamType::Vector:
            EXPECT_TRUE(sameVector(node->getVec(p.name), std::get<KtVector>(p.default_value)));
            break;
        // An array has no default value to compare with; until one is set, the getter gives null.
        // The "counting" type declares no array, so this case does not run for it.
        case kx::ParamType::Array:
            EXPECT_EQ(node->getArray(p.name), nullptr);
            break;
        }
    }
}

TEST(Node, ValueSetThroughOneApiIsReadThroughTheOtherAndOnlyOnThatNode)
{
    kxtest::countingType();
    kx::NodePtr node = kx::createNode("counting");
    // Created before anything is set, so a value stored with the type instead of the node would
    // show up here too.
    kx::NodePtr other = kx::createNode("counting");
    KtNode* h = node->handle();
    // The handle and the node must lead to each other, since the test goes on to use both for the
    // same object.
    ASSERT_EQ(kx::Node::fromHandle(h), node.get());

    // The sets alternate between the C calls and the node's methods, and each value is then read
    // through the API that did not set it.
    KxNodeSetInt(h, ktString(counting::kCount), 17);
    EXPECT_TRUE(node->setFlt(counting::kSpacing, 2.5f));
    // The opposite of the default, so that a set without effect cannot go unnoticed.
    KxNodeSetBool(h, ktString(counting::kFailInit), !counting::kFailInitDefault);
    EXPECT_TRUE(node->setVec(counting::kOrigin, KtVector{4.0f, -5.0f, 6.5f}));

    EXPECT_EQ(node->getInt(counting::kCount), 17);
    EXPECT_EQ(KxNodeGetFlt(h, ktString(counting::kSpacing)), 2.5f);
    EXPECT_EQ(node->getBool(counting::kFailInit), !counting::kFailInitDefault);
    EXPECT_TRUE(
        sameVector(KxNodeGetVec(h, ktString(counting::kOrigin)), KtVector{4.0f, -5.0f, 6.5f}));

    // The second node must still give the declared defaults, again read through both APIs.
    EXPECT_EQ(KxNodeGetInt(other->handle(), ktString(counting::kCount)), counting::kCountDefault);
    EXPECT_EQ(other->getFlt(counting::kSpacing), counting::kSpacingDefault);
    EXPECT_EQ(other->getBool(counting::kFailInit), counting::kFailInitDefault);
    EXPECT_TRUE(sameVector(other->getVec(counting::kOrigin), counting::kOriginDefault));
}

// The state of a "points" node that every refused set must leave alone.
struct PointsState {
    // Kept as an address, so that an array replaced by one with equal content would also count as
    // a change.
    const kx::Array* points;
    float radius;
    std::int32_t mode;
    float step_size;
};

PointsState stateOf(const kx::Node& n)
{
    return {n.getArray("points"), n.getFlt("radius"), n.getInt("mode"), n.getFlt("step_size")};
}

struct BadSet {
    const char* label;
    const char* param;
    // Makes the one refused call. It gets the node afresh for each case, so no case depends on an
    // earlier one.
    std::function<void(kx::Node&)> set;
};

TEST(Node, RefusedSetIsReportedNamingTypeAndParameterAndChangesNothing)
{
    const std::vector<BadSet> cases = {
        {"undeclared int", "nope",
         [](kx::Node& n) { KxNodeSetInt(n.handle(), ktString("nope"), 1); }},
        {"name differing in case", "Mode", [](kx::Node& n) { n.setInt("Mode", 9); }},
        {"float on an int", "mode",
         [](kx::Node& n) { KxNodeSetFlt(n.handle(), ktString("mode"), 2.0f); }},
        {"int on a float", "radius",
         [](kx::Node& n) { KxNodeSetInt(n.handle(), ktString("radius"), 3); }},
        {"bool on an int", "mode",
         [](kx::Node& n) { KxNodeSetBool(n.handle(), ktString("mode"), true); }},
        {"vector on a float", "step_size",
         [](kx::Node& n) { KxNodeSetVec(n.handle(), ktString("step_size"), 1.0f, 2.0f, 3.0f); }},
        {"vector on an array", "points",
         [](kx::Node& n) {
             n.setVec("points", {1, 1, 1});
         }},
        // The refused array is the node's to free; the sanitizer run shows
        // it is.
        {"array on a float", "radius",
         [](kx::Node& n) { KxNodeSetArray(n.handle(), ktString("radius"), someVectors(3)); }},
        {"array on an undeclared name", "pts",
         [](kx::Node& n) { KxNodeSetArray(n.handle(), ktString("pts"), someVectors(1)); }},
        {"no array", "points", [](kx::Node& n) { n.setArray("points", nullptr); }},
    };
    for (const BadSet& c : cases) {
        SCOPED_TRACE(c.label);
        kx::NodePtr node = kx::createNode("points", "probe");
        ASSERT_NE(node, nullptr);
        // Every parameter gets a known value first. The getters give zero or null when refused, so
        // non-zero values show that the state read back is the stored one.
        KxNodeSetArray(node->handle(), ktString("points"), someVectors(2));
        ASSERT_TRUE(node->setFlt("radius", 0.125f));
        ASSERT_TRUE(node->setInt("mode", 3));
        ASSERT_TRUE(node->setFlt("step_size", 0.5f));
        const PointsState before = stateOf(*node);

        // Begins after the set-up, so the text holds only what the refused call reports.
        kxtest::Messages messages;
        c.set(*node);
        const std::string err = messages.text();

        EXPECT_NE(err.find("\"points\""), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("\"") + c.param + "\""), std::string::npos) << err;
        const PointsState after = stateOf(*node);
        // The same address alone would not show that the array is intact, so its count is checked
        // as well: 2, as set above.
        EXPECT_EQ(after.points, before.points);
        // Two null pointers would also have compared equal, and the count is read through this
        // pointer.
        ASSERT_NE(after.points, nullptr);
        EXPECT_EQ(after.points->count(), 2u);
        EXPECT_EQ(after.radius, before.radius);
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_EQ(after.step_size, before.step_size);
    }
}

struct BadGet {
    const char* label;
    const char* param;
    // True when the get gave the zero of its type.
    std::function<bool(const kx::Node&)> gave_zero;
};

TEST(Node, RefusedGetIsReportedNamingTypeAndParameterAndGivesZero)
{
    const std::vector<BadGet> cases = {
        {"int of a float", "radius",
         [](const kx::Node& n) { return KxNodeGetInt(n.handle(), ktString("radius")) == 0; }},
        {"float of an int", "mode",
         [](const kx::Node& n) { return KxNodeGetFlt(n.handle(), ktString("mode")) == 0.0f; }},
        {"bool of an undeclared name", "visible",
         [](const kx::Node& n) { return !KxNodeGetBool(n.handle(), ktString("visible")); }},
        {"vector of a float", "radius",
         [](const kx::Node& n) {
             return sameVector(KxNodeGetVec(n.handle(), ktString("radius")), KtVector{0, 0, 0});
         }},
        {"array of an int", "mode",
         [](const kx::Node& n) { return n.getArray("mode") == nullptr; }},
    };
    for (const BadGet& c : cases) {
        SCOPED_TRACE(c.label);
        kx::NodePtr node = kx::createNode("points");
        // Radius and mode are made non-zero, so a zero can only come from the refusal. Without
        // this, a get that wrongly converted a stored 0 would pass.
        ASSERT_TRUE(node->setFlt("radius", 0.75f));
        ASSERT_TRUE(node->setInt("mode", 5));
        kxtest::Messages messages;
        // The get must run while the collector exists; its message would otherwise go to the
        // default handler.
        const bool zero = c.gave_zero(*node);
        const std::string err = messages.text();
        EXPECT_TRUE(zero);
        EXPECT_NE(err.find("\"points\""), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("\"") + c.param + "\""), std::string::npos) << err;
    }
}

TEST(Node, CallsWithoutANodeAreReportedAndFreeTheArray)
{
    kxtest::Messages messages;
    KxNodeSetInt(nullptr, ktString("mode"), 1);
    // The array is handed over even though there is no node to keep it, so the caller must not
    // free it afterwards. No check here can see that it was freed; a leak would show only in a
    // sanitizer run.
    KxNodeSetArray(nullptr, ktString("points"), someVectors(4));
    const float got = KxNodeGetFlt(nullptr, ktString("radius"));
    const std::string err = messages.text();
    EXPECT_EQ(got, 0.0f);
    // The three messages share one text, and each is told apart by its quoted parameter name.
    for (const char* param : {"\"mode\"", "\"points\"", "\"radius\""})
        EXPECT_NE(err.find(param), std::string::npos) << err;
}

TEST(Node, KxNodeRefusesAnUnknownTypeOrReservedArguments)
{
    // Only the address is used: any pointer that is not null makes the argument a refused one.
    int universe = 0;
    kxtest::Messages messages;
    KtNode* unknown = KxNode(nullptr, ktString("no_such_type"), ktString(""), nullptr);
    KtNode* with_universe = KxNode(&universe, ktString("points"), ktString(""), nullptr);
    const std::string err = messages.text();
    EXPECT_EQ(unknown, nullptr);
    EXPECT_EQ(with_universe, nullptr);
    EXPECT_NE(err.find("\"no_such_type\""), std::string::npos) << err;
    // The C++ call reports an unknown type by a null pointer as well. The collector still lives
    // here, so any message stays out of stderr.
    EXPECT_EQ(kx::createNode("no_such_type"), nullptr);

    // The counter-check: the same type with null for the reserved arguments does give a node.
    KtNode* made = KxNode(nullptr, ktString("points"), ktString("cloud"), nullptr);
    ASSERT_NE(made, nullptr);
    // KxNode returns a bare handle that the caller owns. Wrapping its node in a NodePtr frees it
    // at the end of the test, even when a check below fails.
    kx::NodePtr owned(kx::Node::fromHandle(made));
    EXPECT_EQ(owned->type().name(), "points");
    EXPECT_EQ(owned->name(), "cloud");
}

TEST(Node, OwnsTheArraysSetOnItAndFreesTheOneItReplaces)
{
    kx::NodePtr node = kx::createNode("points");
    KxNodeSetArray(node->handle(), ktString("points"), someVectors(5));
    ASSERT_NE(node->getArray("points"), nullptr);
    EXPECT_EQ(node->getArray("points")->count(), 5u);

    // Kept only to compare addresses; once set, the array belongs to the node and must not be
    // freed here.
    KtArray* second = someVectors(7);
    KxNodeSetArray(node->handle(), ktString("points"), second);
    const kx::Array* held = node->getArray("points");
    // The two pointers have different types for the same object, so they are compared as plain
    // addresses. Equality shows that the node took over this very array and did not copy it.
    EXPECT_EQ(static_cast<const void*>(held), static_cast<const void*>(second));
    ASSERT_EQ(held->count(), 7u);
    // Index 6 is the last of the 7 elements, and its y is 6 * 2 = 12.
    EXPECT_EQ(held->vectors()[6].y, 12.0f);
    // The node goes with its array; the sanitizer run shows nothing leaks
    // and the replaced array was freed.
}

}  // namespace
