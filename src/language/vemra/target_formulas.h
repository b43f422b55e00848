#pragma once
// The last steps of a compile, run once every target is solved: the cause
// leaves of probabilistic rules with variables in the head, the gradient
// slots of ProbGradient, and each target's formula added to the circuit.
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "circuit/errors.h"
#include "circuit/semiring.h"
#include "circuit/vector.h"
#include "circuit/flat_products.h"
#include "language/dnf.h"
#include "language/vemra/compiled_model.h"
#include "language/vemra/literal_clauses.h"
#include "language/vemra/literal_table.h"
#include "language/vemra/source_setup.h"

namespace vemra {

// A cause predicate of a rule with variables in the head: the rule's
// probability and its parameter group (the last rule of a name decides).
struct VariableCause {
  double probability = 0.0;
  std::string group;
};

// Cause predicate -> its rule, for every probabilistic rule with variables
// in the head, counted per exact head text.
std::unordered_map<std::string, VariableCause> variable_cause_table(const std::vector<Rule>& rules);

// The cause predicate a literal instantiates ("c" or "c(...)", any number of
// leading "-" ignored), when it is one of the table; else null.
const std::pair<const std::string, VariableCause>* matching_cause(
    const std::unordered_map<std::string, VariableCause>& causes, std::string_view literal);

// The clauses of a Dnf as literal ids, the texts going into `literals`.
LiteralClauses literal_clauses(const Dnf& formula, LiteralTable& literals);

// Gives every cause atom that the solver instantiated for a rule with
// variables a leaf pair and a place in its group, in order of first
// occurrence over the formulas (target order, clause order, literal order).
template <class S>
void add_variable_cause_leaves(CompiledModel<S>& model, const std::vector<LiteralClauses>& formulas,
                               const LiteralTable& literals) {
  const auto causes = variable_cause_table(model.rules);
  if (causes.empty()) return;
  // A literal met before adds nothing: its stripped text is in the seen set
  // already, or it names no cause.
  std::vector<bool> met(literals.size(), false);
  std::unordered_set<std::string> seen;
  for (const LiteralClauses& formula : formulas) {
    formula.for_each([&](std::span<const uint32_t> clause) {
      for (uint32_t id : clause) {
        if (met[id]) continue;
        met[id] = true;
        const std::string& literal = literals.text(id);
        const auto* cause = matching_cause(causes, literal);
        if (!cause) continue;
        std::string atom(literal.substr(literal.find_first_not_of('-')));
        if (!seen.insert(atom).second) continue;
        add_cause_leaf_pair<S>(model.manager, atom, Vector(model.value_size, cause->second.probability));
        model.parameter_groups[cause->second.group].push_back(std::move(atom));
      }
    });
  }
}

template <class S>
void add_variable_cause_leaves(CompiledModel<S>& model, const std::vector<Dnf>& formulas) {
  LiteralTable literals;
  std::vector<LiteralClauses> compact;
  for (const Dnf& formula : formulas) compact.push_back(literal_clauses(formula, literals));
  add_variable_cause_leaves(model, compact, literals);
}

// ProbGradient: widens every value to 1 + the number of leaves, keeping the
// probability and setting the leaf's own derivative slot.
template <class S>
void assign_gradient_slots(const SharedCircuit<S>& circuit) {
  auto held = circuit->lock();
  const size_t n = held->leafs.size();
  for (const Leaf<S>& leaf : held->leafs) {
    if (leaf.value.empty()) throw InternalError(fmt::format("leaf '{}' has no value to give a gradient slot", leaf.name));
  }
  held->value_size = n + 1;
  for (size_t i = 0; i < n; ++i) {
    Leaf<S>& leaf = held->leafs[i];
    Vector widened(n + 1, 0.0);
    double* slots = widened.mutable_data();
    slots[0] = leaf.value[0];
    slots[1 + i] = 1.0;
    leaf.value = std::move(widened);
  }
}

// Leaf name -> leaf index; of several leaves with one name the last wins.
using LeafIndexByName = std::unordered_map<std::string, uint32_t>;

// Marks a literal that names no leaf.
inline constexpr uint32_t kNoLeaf = std::numeric_limits<uint32_t>::max();

// Literal id -> the index of the leaf its text names exactly ("-x" names
// the complement leaf), or kNoLeaf.
std::vector<uint32_t> literal_leaves(const LiteralTable& literals, const LeafIndexByName& leaf_index);

// The products of one formula: per clause, the leaves of its literals that
// name one, in literal order; other literals are left out.
FlatProducts formula_products(const LiteralClauses& formula, std::span<const uint32_t> leaf_of_literal);
std::vector<std::vector<uint32_t>> formula_products(const Dnf& formula, const LeafIndexByName& leaf_index);

// Adds each target's formula to the circuit under the target's channel,
// releasing each formula once its products are made.
template <class S>
void add_target_formulas(CompiledModel<S>& model, std::vector<LiteralClauses>& formulas,
                         const LiteralTable& literals) {
  const SharedCircuit<S>& circuit = model.manager.circuit;
  // Only this compile adds leaves, and it adds none from here on, so one
  // map serves every target.
  LeafIndexByName leaf_index;
  {
    auto held = circuit->lock();
    leaf_index.reserve(held->leafs.size());
    for (size_t i = 0; i < held->leafs.size(); ++i) {
      leaf_index.insert_or_assign(held->leafs[i].name, static_cast<uint32_t>(i));
    }
  }
  const std::vector<uint32_t> leaf_of_literal = literal_leaves(literals, leaf_index);
  for (size_t j = 0; j < model.targets.size(); ++j) {
    FlatProducts products = formula_products(formulas[j], leaf_of_literal);
    formulas[j] = LiteralClauses();
    auto held = circuit->lock();
    held->add_sum_product(std::move(products), model.targets[j].topic);
  }
}

}  // namespace vemra
