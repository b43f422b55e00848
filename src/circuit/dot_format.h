#pragma once
// Small text pieces shared by the DOT printers of the algebraic and the
// reactive circuit.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vemra {

// A number with exactly two decimals, never in exponent form, rounded to
// nearest with ties to even; NaN prints "NaN", infinities "inf" / "-inf".
std::string dot_number(double value);

// Appends `text` for use inside a double-quoted DOT string: '"' and '\\'
// get a backslash so a name cannot end the string or form an escape.
void append_dot_escaped(std::string& out, std::string_view text);

// The UTF-8 bytes of the middle dot that separates the inputs of a product.
inline constexpr std::string_view kProductSeparator = "\xC2\xB7";

// The names of a product's slots in the product's order, joined by the
// middle dot (U+00B7) without spaces; an empty product gives "".
template <class Slots>
std::string join_input_names(const std::vector<std::string>& input_names, const Slots& product) {
  std::string out;
  bool first = true;
  for (std::size_t slot : product) {
    if (!first) out.append(kProductSeparator);
    first = false;
    out.append(input_names.at(slot));
  }
  return out;
}
// The same for a product written as a braced list.
inline std::string join_input_names(const std::vector<std::string>& input_names,
                                    const std::vector<std::size_t>& product) {
  return join_input_names<std::vector<std::size_t>>(input_names, product);
}

}  // namespace vemra
