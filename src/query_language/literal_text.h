// Reading of the literal texts that the tree folds or stores: dates, integers and doubles
// written as text (string literals cast to another kind), and the text form of doubles. Every
// reading is independent of the process's locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace squlp {

// Reads a date text (date literal or string cast to DATE) into seconds since 1970 and
// milliseconds. Returns false when the text cannot be read.
bool readDateText(std::string_view text, std::int64_t& seconds, std::uint16_t& millis);

// Standard conversion of a decimal floating-point text. Leading whitespace and a sign are
// allowed; overflow gives infinity, underflow zero. Returns the number of characters used (0:
// none).
std::size_t readDouble(std::string_view text, double& value);

// The decimal order of an unsigned mantissa (digits with at most one point), which decides
// whether a text out of the double range overflows or underflows: the digits before the point
// from the first non-zero one, else minus the zeros that lead the fraction; -100000 when every
// digit is zero.
std::int64_t decimalMagnitude(std::string_view mantissa) noexcept;

// Signed 64-bit decimal from the start of text, leading whitespace and sign allowed, the rest
// ignored; out-of-range values saturate. False when no digit stands there.
bool readInteger(std::string_view text, std::int64_t& value);

// The integer part of v, saturated to the 64-bit range; NaN gives 0.
std::int64_t truncateToInt64(double v);

// "%f" with trailing zeros dropped, keeping at least one digit after the decimal point.
std::string floatText(double value);

} // namespace squlp
