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

std::string join_input_names(const std::vector<std::string>& input_names,
                             const std::vector<std::size_t>& product) {
  std::string out;
  bool first = true;
  for (std::size_t slot : product) {
    if (!first) out.append(kProductSeparator);
    first = false;
    out.append(input_names.at(slot));
  }
  return out;
}

}  // namespace vemra
