// Text of a `name=value` argument turned into a typed parameter value, and
// typed values turned back into text (for --list and the PLY comments).
#pragma once

#include <kx/host.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kxrun {

// The parameter types a user can set from the command line.
enum class ValueKind { Int, Float, Bool, Vector };

struct ValueParse {
    std::optional<kx::Value> value;
    // When no value: what was expected, e.g. "an int (32-bit signed integer)".
    std::string error;
};

// Accepts, with no surrounding spaces:
//   int    decimal, optional sign, within 32-bit signed range
//   float  decimal or exponent form, finite and within single precision
//   bool   true/false, 1/0, on/off (any letter case)
//   vector three floats separated by commas, e.g. -0.2,1.0,0.2
ValueParse parseValue(ValueKind kind, std::string_view text);

// "int", "float", "bool", "vector".
const char* kindName(ValueKind kind);

// What a value of this kind looks like, for messages.
const char* kindExpectation(ValueKind kind);

// Shortest text that reads back to the same value: 200, 0.05, true,
// -0.161224,1.04,0.183673. Vectors use `separator` between components.
std::string formatValue(const kx::Value& value, char separator = ',');

// Same text for single-precision floats, e.g. 0.01 for 2.0f/200.
std::string formatFloat(float value);

}  // namespace kxrun
