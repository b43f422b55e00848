#include "language/decimal.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "circuit/errors.h"

namespace vemra {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` is ASCII digits, optionally followed by "." and ASCII digits.
bool is_unsigned_decimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  if (i == 0) return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  std::size_t fraction = ++i;
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  return i > fraction && i == text.size();
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);  // from_chars takes no "+", and the sign is applied below
  }
  if (!is_unsigned_decimal(text)) return std::nullopt;
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value,
                                      std::chars_format::fixed);
  if (error == std::errc::result_out_of_range) {
    // from_chars leaves the value alone: overflow when a nonzero digit stands
    // before the point, underflow otherwise.
    bool large = false;
    for (char c : text) {
      if (c == '.') break;
      if (c != '0') large = true;
    }
    value = large ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string shortest_plain_decimal(double value) {
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  // The shortest round-trip digits come in scientific form, "d.ddde+XX";
  // they are then laid out without an exponent.
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::scientific);
  if (error != std::errc()) throw InternalError("a number could not be written");
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::string result;
  if (text.front() == '-') {
    result += '-';
    text.remove_prefix(1);
  }
  std::size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e_at + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // The point stands after `whole` digits of `digits`.
  long whole = static_cast<long>(exponent) + 1;
  long count = static_cast<long>(digits.size());
  if (whole >= count) {
    result += digits;
    result.append(static_cast<std::size_t>(whole - count), '0');
  } else if (whole <= 0) {
    result += "0.";
    result.append(static_cast<std::size_t>(-whole), '0');
    result += digits;
  } else {
    result += digits.substr(0, static_cast<std::size_t>(whole));
    result += '.';
    result += digits.substr(static_cast<std::size_t>(whole));
  }
  return result;
}

}  // namespace vemra
