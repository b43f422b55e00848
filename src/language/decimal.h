#pragma once
// Locale-independent reading and writing of the decimal numbers of the model
// language.
#include <optional>
#include <string>
#include <string_view>

namespace vemra {

// Reads an optional sign ("+" or "-"), ASCII digits, and optionally "." and
// ASCII digits; the whole text must be taken. A value too large for a double
// reads as infinity, one too small as zero (with its sign). None for any other
// text, including digits beyond ASCII.
std::optional<double> parse_decimal(std::string_view text);

// Plain decimal with the fewest significant digits that read back as the same
// double: no exponent, no trailing zeros, no "." for whole values, a leading
// "-" for negative values including -0.0; infinity is "inf" or "-inf".
// 1e21 -> "1000000000000000000000", 1.5e-7 -> "0.00000015".
std::string shortest_plain_decimal(double value);

}  // namespace vemra
