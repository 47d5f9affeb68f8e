#include "cli/node_hooks.hpp"
#include "core/value_parse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace kxrun {
namespace {

bool sameValue(const kx::Value& a, const kx::Value& b)
{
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
    return std::get<bool>(a) == std::get<bool>(b);
}

struct Accepted {
    ValueKind kind;
    const char* text;
    kx::Value expected;
};

TEST(ValueParse, AcceptsWellFormedValuesOfEveryKind)
{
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
        ASSERT_TRUE(r.value.has_value()) << r.error;
        EXPECT_TRUE(sameValue(*r.value, c.expected)) << formatValue(*r.value);
    }
    // A negative value too small to hold is the zero of its sign.
    ValueParse negative = parseValue(ValueKind::Float, "-1e-400");
    ASSERT_TRUE(negative.value.has_value()) << negative.error;
    EXPECT_TRUE(std::signbit(std::get<float>(*negative.value)));
}

struct Rejected {
    ValueKind kind;
    const char* text;
    bool out_of_range;
};

TEST(ValueParse, RejectsMalformedAndOutOfRangeValuesSayingWhatWasExpected)
{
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
        EXPECT_FALSE(r.value.has_value()) << formatValue(*r.value);
        EXPECT_NE(r.error.find(kindExpectation(c.kind)), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find("out of range") != std::string::npos, c.out_of_range) << r.error;
    }
}

// The PLY comments and --list show values as text; reading that text back
// must give the very same float, or a recorded run cannot be repeated.
TEST(ValueParse, FormattedFloatsReadBackToTheSameBits)
{
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::uint32_t> bits;
    int checked = 0;
    while (checked < 20000) {
        std::uint32_t u = bits(rng);
        float f = 0.0f;
        std::memcpy(&f, &u, sizeof f);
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
            ASSERT_EQ(v, u) << text;
        }
    }
    const kx::Value vec = KtVector{-0.161224f, 1.04f, 0.183673f};
    ValueParse r = parseValue(ValueKind::Vector, formatValue(vec));
    ASSERT_TRUE(r.value.has_value()) << r.error;
    EXPECT_TRUE(sameValue(*r.value, vec));
}

struct LimitCase {
    const char* node_type;
    const char* param;
    kx::Value value;
    bool refused;
};

TEST(ParamLimits, RefusesValuesTheMandelbulbPluginCannotRunWith)
{
    const LimitCase cases[] = {
        {"mandelbulb", "threads", std::int32_t{0}, true},
        {"mandelbulb", "threads", std::int32_t{-3}, true},
        {"mandelbulb", "threads", std::int32_t{1}, false},
        {"mandelbulb", "threads", std::int32_t{65}, false},
        {"mandelbulb", "gridsize", std::int32_t{0}, true},
        {"mandelbulb", "gridsize", std::int32_t{-5}, true},
        {"mandelbulb", "gridsize", std::int32_t{1}, false},
        {"mandelbulb", "gridsize", std::int32_t{1291}, false},
        {"mandelbulb", "chunks", std::int32_t{0}, true},
        {"mandelbulb", "chunks", std::int32_t{500}, false},
        {"mandelbulb", "max_iter", std::int32_t{-1}, true},
        {"mandelbulb", "max_iter", std::int32_t{0}, false},
        {"mandelbulb", "power", -3.0f, false},
        {"mandelbulb", "spheremult", -0.001f, true},
        {"mandelbulb", "spheremult", 0.0f, false},
        {"mandelbulb", "spheremult", 2.5f, false},
        {"othertype", "threads", std::int32_t{1000}, false},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(std::string(c.node_type) + " " + c.param + "=" + formatValue(c.value));
        std::optional<std::string> why = checkLimits(c.node_type, c.param, c.value);
        EXPECT_EQ(why.has_value(), c.refused);
        if (why) {
            const char* expected = std::holds_alternative<float>(c.value)
                                       ? "out of range; expected a float of at least 0"
                                       : "out of range; expected an int";
            EXPECT_NE(why->find(expected), std::string::npos) << *why;
        }
    }
}

}  // namespace
}  // namespace kxrun
