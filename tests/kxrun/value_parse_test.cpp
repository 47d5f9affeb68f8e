/*
 * Exercises the round trip between text and typed node values, and the check of a value against
 * its declared limits. Tables of cases feed parseValue, whose result carries either a value or an
 * error text; accepted values are compared with sameValue, refused ones by what the error says.
 * Random bit patterns then go through formatFloat and back through parseValue, so the two must
 * agree on every normal float. The last test hands limitRefusal declarations with limits and
 * expects either nothing or the exact refusal.
 */
#include "cli/node_text.hpp"
#include "core/value_parse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace kxrun {
namespace {

// Compares floats with ==, so -0.0f and 0.0f count as the same value. Tests that care about the
// sign of a zero or about exact bits must check that themselves.
bool sameValue(const kx::Value& a, const kx::Value& b)
{
    // This has to come first: the std::get calls on b below throw if b holds another alternative
    // than a.
    if (a.index() != b.index())
        return false;
    if (const auto* v = std::get_if<KtVector>(&a)) {
        const KtVector& w = std::get<KtVector>(b);
        return v->x == w.x && v->y == w.y && v->z == w.z;
    }
    if (const auto* i = std::get_if<std::int32_t>(&a))
        return *i == std::get<std::int32_t>(b);
    if (const auto* f = std::get_if<float>(&a))
        return *f == std::get<float>(b);
    // Reached when a is neither vector, int nor float, so it must hold a bool; a further
    // alternative in kx::Value would throw here until it gets a branch of its own.
    return std::get<bool>(a) == std::get<bool>(b);
}

struct Accepted {
    ValueKind kind;
    const char* text;
    kx::Value expected;
};

TEST(ValueParse, AcceptsWellFormedValuesOfEveryKind)
{
    // The smallest int is written -2147483647 - 1 because 2147483648 does not fit an int and the
    // minus sign is not part of a literal. Both ends of the int range are accepted here, and their
    // neighbours one step further out are in the rejected table.
    const Accepted cases[] = {
        {ValueKind::Int, "200", std::int32_t{200}},
        {ValueKind::Int, "-5", std::int32_t{-5}},
        {ValueKind::Int, "+7", std::int32_t{7}},
        {ValueKind::Int, "2147483647", std::int32_t{2147483647}},
        {ValueKind::Int, "-2147483648", std::int32_t{-2147483647 - 1}},
        {ValueKind::Float, "0.05", 0.05f},
        {ValueKind::Float, "8", 8.0f},
        {ValueKind::Float, "-2.5e-3", -2.5e-3f},
        {ValueKind::Float, "+1.5", 1.5f},
        {ValueKind::Float, ".5", 0.5f},
        // Below single precision, however far: the nearest float, zero.
        {ValueKind::Float, "1e-50", 0.0f},
        {ValueKind::Float, "1e-400", 0.0f},
        {ValueKind::Float, "0.00001e-99999999999999999999", 0.0f},
        {ValueKind::Float, "123e-500", 0.0f},
        {ValueKind::Vector, "1e-400,1,2", KtVector{0.0f, 1.0f, 2.0f}},
        {ValueKind::Bool, "true", true},
        {ValueKind::Bool, "TRUE", true},
        {ValueKind::Bool, "1", true},
        {ValueKind::Bool, "on", true},
        {ValueKind::Bool, "false", false},
        {ValueKind::Bool, "0", false},
        {ValueKind::Bool, "Off", false},
        {ValueKind::Vector, "-0.2,1.0,0.2", KtVector{-0.2f, 1.0f, 0.2f}},
        {ValueKind::Vector, "1,2,3", KtVector{1.0f, 2.0f, 3.0f}},
        {ValueKind::Vector, "+1,-1e2,0", KtVector{1.0f, -100.0f, 0.0f}},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(std::string(kindName(c.kind)) + " '" + c.text + "'");
        ValueParse r = parseValue(c.kind, c.text);
        // Fatal, because the next line dereferences the optional. It ends the whole test, so later
        // cases do not run after a failure here.
        ASSERT_TRUE(r.value.has_value()) << r.error;
        EXPECT_TRUE(sameValue(*r.value, c.expected)) << formatValue(*r.value);
    }
    // A negative value too small to hold is the zero of its sign.
    ValueParse negative = parseValue(ValueKind::Float, "-1e-400");
    ASSERT_TRUE(negative.value.has_value()) << negative.error;
    // signbit is needed because -0.0f == 0.0f, so a comparison would also pass for a zero that
    // lost its sign.
    EXPECT_TRUE(std::signbit(std::get<float>(*negative.value)));
}

struct Rejected {
    ValueKind kind;
    const char* text;
    bool out_of_range;
};

TEST(ValueParse, RejectsMalformedAndOutOfRangeValuesSayingWhatWasExpected)
{
    // The flag separates text that is no value of the kind from a well-formed number that is too
    // large. For example "0.001e400" is 1e397, far above the largest float of about 3.4e38, so it
    // is out of range, while "1.2.3" is malformed.
    const Rejected cases[] = {
        {ValueKind::Int, "", false},
        {ValueKind::Int, "abc", false},
        {ValueKind::Int, "1.0", false},
        {ValueKind::Int, "12abc", false},
        {ValueKind::Int, " 1", false},
        {ValueKind::Int, "0x10", false},
        {ValueKind::Int, "+-1", false},
        {ValueKind::Int, "2147483648", true},
        {ValueKind::Int, "-2147483649", true},
        {ValueKind::Float, "", false},
        {ValueKind::Float, "nan", false},
        {ValueKind::Float, "inf", false},
        {ValueKind::Float, "1.2.3", false},
        {ValueKind::Float, "1,0", false},
        {ValueKind::Float, "e5", false},
        {ValueKind::Float, "1e39", true},
        {ValueKind::Float, "-1e39", true},
        {ValueKind::Bool, "yes", false},
        {ValueKind::Bool, "2", false},
        {ValueKind::Bool, "", false},
        {ValueKind::Bool, "tru", false},
        {ValueKind::Vector, "1,2", false},
        {ValueKind::Vector, "1,2,3,4", false},
        {ValueKind::Vector, "1,,3", false},
        {ValueKind::Vector, "1,2,x", false},
        {ValueKind::Vector, ",1,2", false},
        {ValueKind::Vector, "1 2 3", false},
        {ValueKind::Vector, "1,2,1e40", true},
        // Too large however written: a long mantissa, a huge exponent.
        {ValueKind::Float, "0.001e400", true},
        {ValueKind::Float, "1e99999999999999999999", true},
        {ValueKind::Float, "100000000000000000000000000000000000000000", true},
    };
    for (const Rejected& c : cases) {
        SCOPED_TRACE(std::string(kindName(c.kind)) + " '" + c.text + "'");
        ValueParse r = parseValue(c.kind, c.text);
        // The streamed message is evaluated only when the expectation fails, that is when there is
        // a value, so the dereference never meets an empty optional.
        EXPECT_FALSE(r.value.has_value()) << formatValue(*r.value);
        // Both sorts of refusal must name what the kind expects, the out of range ones included.
        EXPECT_NE(r.error.find(kindExpectation(c.kind)), std::string::npos) << r.error;
        // Checked in both directions: a malformed text must not be called out of range, and a
        // number that is too large must be.
        EXPECT_EQ(r.error.find("out of range") != std::string::npos, c.out_of_range) << r.error;
    }
}

// The PLY comments and --list show values as text; reading that text back
// must give the very same float, or a recorded run cannot be repeated.
TEST(ValueParse, FormattedFloatsReadBackToTheSameBits)
{
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 rng(12345);
    // The default range is all of uint32, so any float bit pattern can come up: negatives,
    // subnormals, infinities and NaNs too.
    std::uniform_int_distribution<std::uint32_t> bits;
    int checked = 0;
    while (checked < 20000) {
        std::uint32_t u = bits(rng);
        float f = 0.0f;
        std::memcpy(&f, &u, sizeof f);
        // Infinities and NaNs are left out because the parser refuses "inf" and "nan". They do not
        // count towards the 20000 either.
        if (!std::isfinite(f))
            continue;
        ++checked;
        const std::string text = formatFloat(f);
        ValueParse r = parseValue(ValueKind::Float, text);
        ASSERT_TRUE(r.value.has_value()) << text << ": " << r.error;
        float back = std::get<float>(*r.value);
        std::uint32_t v = 0;
        std::memcpy(&v, &back, sizeof v);
        // Subnormals below from_chars' range come back as zero of the same sign;
        // every normal float must survive bit for bit.
        if (std::fpclassify(f) == FP_NORMAL || f == 0.0f) {
            // Compares bits rather than floats, so a -0.0f that came back as 0.0f would fail. The
            // f == 0.0f in the condition lets both zeros in, which FP_NORMAL does not cover.
            ASSERT_EQ(v, u) << text;
        }
    }
    // No component is zero, so the == in sameValue is as strict here as comparing bits.
    const kx::Value vec = KtVector{-0.161224f, 1.04f, 0.183673f};
    ValueParse r = parseValue(ValueKind::Vector, formatValue(vec));
    ASSERT_TRUE(r.value.has_value()) << r.error;
    EXPECT_TRUE(sameValue(*r.value, vec));
}

// One declared range, a value to hold against it, and the full refusal text expected.
struct LimitCase {
    kx::ParamType type;
    double min;
    double max;
    kx::Value value;
    const char* refusal;  // null: accepted
};

TEST(ParamLimits, RefusesWhatLiesOutsideTheDeclaredLimitsAndSaysWhatIsExpected)
{
    // An infinite bound means no bound on that side, and the refusal then names only the other
    // one: 1 to inf reads "at least 1", -inf to 64 reads "at most 64".
    constexpr double inf = HUGE_VAL;
    const kx::ParamType Int = kx::ParamType::Int;
    const kx::ParamType Flt = kx::ParamType::Float;
    // Limits are inclusive: 1 passes a minimum of 1 and 64 a maximum of 64. With 0.5 to 9.5 the
    // text rounds the lower bound up to 1 and the upper one down to 9. -0.0f passes a minimum of 0
    // because it is not less than 0.
    const LimitCase cases[] = {
        {Int, 1, inf, std::int32_t{0}, "out of range; expected an int of at least 1 (why)"},
        {Int, 1, inf, std::int32_t{-2147483647 - 1},
         "out of range; expected an int of at least 1 (why)"},
        {Int, 1, inf, std::int32_t{1}, nullptr},
        {Int, 1, inf, std::int32_t{2147483647}, nullptr},
        {Int, -inf, 64, std::int32_t{65}, "out of range; expected an int of at most 64 (why)"},
        {Int, 2, 64, std::int32_t{1}, "out of range; expected an int from 2 to 64 (why)"},
        {Int, 2, 64, std::int32_t{64}, nullptr},
        // Bounds between ints are shown as the ints that pass.
        {Int, 0.5, 9.5, std::int32_t{10}, "out of range; expected an int from 1 to 9 (why)"},
        {Flt, 0, inf, -0.001f, "out of range; expected a float of at least 0 (why)"},
        {Flt, 0, inf, 0.0f, nullptr},
        {Flt, 0, inf, -0.0f, nullptr},
        {Flt, -inf, 0.5, 0.75f, "out of range; expected a float of at most 0.5 (why)"},
        {Flt, 0.25, 0.5, 0.125f, "out of range; expected a float from 0.25 to 0.5 (why)"},
        {Flt, -inf, inf, -3.0e38f, nullptr},
    };
    for (const LimitCase& c : cases) {
        kx::ParamDecl decl{"p", c.type, c.value};
        decl.limits = kx::ParamLimits{c.min, c.max, "why"};
        SCOPED_TRACE(formatValue(c.value) + " within " + std::to_string(c.min) + " to " +
                     std::to_string(c.max));
        const std::optional<std::string> why = limitRefusal(decl, c.value);
        // The refusal is compared whole, with the reason given in the limits at its end in
        // brackets. value_or puts a readable word in place of a missing refusal, so an unexpected
        // pass is reported as a mismatch.
        if (c.refusal == nullptr)
            EXPECT_FALSE(why.has_value()) << *why;
        else
            EXPECT_EQ(why.value_or("(accepted)"), c.refusal);
    }
    // Without limits, and for the types that have none, everything passes.
    const kx::ParamDecl plain{"p", kx::ParamType::Int, std::int32_t{0}};
    EXPECT_FALSE(limitRefusal(plain, kx::Value{std::int32_t{-5}}).has_value());
    kx::ParamDecl vec{"v", kx::ParamType::Vector, KtVector{}};
    // The components of 5 lie outside 0 to 1 and still pass, so limits set on a vector have no
    // effect.
    vec.limits = kx::ParamLimits{0, 1, "why"};
    EXPECT_FALSE(limitRefusal(vec, kx::Value{KtVector{5, 5, 5}}).has_value());
}

}  // namespace
}  // namespace kxrun
