#include "language/dnf.h"

#include <algorithm>

namespace vemra {

bool literal_differs(std::string_view atom, std::string_view literal) {
  if (literal.starts_with('-')) literal.remove_prefix(1);
  return literal != atom;
}

void remove_atom_literals(Dnf& dnf, std::string_view atom) {
  for (DnfClause& clause : dnf) {
    std::erase_if(clause, [&](const std::string& literal) { return !literal_differs(atom, literal); });
  }
}

}  // namespace vemra
