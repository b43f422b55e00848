#include "circuit/dot_format.h"

#include <cmath>

#include <fmt/format.h>

namespace vemra {

std::string dot_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // fmt's fixed form is exact and locale independent, with ties to even.
  return fmt::format("{:.2f}", value);
}

void append_dot_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
}

}  // namespace vemra
