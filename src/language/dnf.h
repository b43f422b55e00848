#pragma once
// A formula in disjunctive normal form over literal texts: one clause per
// stable model, each clause the model's true atoms then its false atoms, a
// false atom marked by a leading "-".
#include <string>
#include <string_view>
#include <vector>

namespace vemra {

using DnfClause = std::vector<std::string>;
using Dnf = std::vector<DnfClause>;

// The literal of an atom false in a model: one leading "-" toggled (-x
// becomes x, x becomes -x).
std::string false_atom_literal(std::string atom);

// True when the literal, with one leading "-" removed, is not exactly the
// given atom text.
bool literal_differs(std::string_view atom, std::string_view literal);

// Removes from every clause the literals that name the atom (atom and -atom),
// keeping the order of the rest; clauses that become empty stay.
void remove_atom_literals(Dnf& dnf, std::string_view atom);

}  // namespace vemra
