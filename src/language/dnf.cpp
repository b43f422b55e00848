/*
 * Builds and prunes the literals of DNF clauses; both functions treat exactly one leading "-" as
 * the mark of a false atom.
 */
#include "language/dnf.h"

#include <algorithm>

namespace vemra {

std::string false_atom_literal(std::string atom) {
  if (atom.starts_with('-')) {
    atom.erase(0, 1);
  } else {
    atom.insert(0, 1, '-');
  }
  return atom;
}

bool literal_differs(std::string_view atom, std::string_view literal) {
  if (literal.starts_with('-')) literal.remove_prefix(1);
  return literal != atom;
}

void remove_atom_literals(Dnf& dnf, std::string_view atom) {
  for (DnfClause& clause : dnf) {
    // For atom x, both x and -x are erased, but --x stays.
    std::erase_if(clause, [&](const std::string& literal) { return !literal_differs(atom, literal); });
  }
}

}  // namespace vemra
