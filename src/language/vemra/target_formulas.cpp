/*
 * Builds the cause table for probabilistic rules with variables in the head, maps literal texts to
 * ids and ids to circuit leaves, and flattens a formula's clauses into leaf products.
 * literal_clauses interns texts into a shared LiteralTable. literal_leaves resolves each id once
 * against the leaf-name map, so formula_products only indexes a vector per literal. The Dnf
 * overload of formula_products chains all three steps for one formula and copies the result into
 * nested vectors.
 */
#include "language/vemra/target_formulas.h"

namespace vemra {

std::unordered_map<std::string, VariableCause> variable_cause_table(const std::vector<Rule>& rules) {
  std::unordered_map<std::string, VariableCause> causes;
  ClauseCounter counter;
  for (const Rule& rule : rules) {
    // Only probabilistic rules with variables in the head count here, and k runs per exact head
    // text: two rules with head p(X) get k = 0 and 1.
    if (!rule.probability || !has_variables(rule.head)) continue;
    const uint64_t k = counter.next(rule.head);
    // If two rules yield one stem name, the later rule's probability and group replace the
    // earlier.
    causes.insert_or_assign(stem_cause_name(rule.head, k),
                            VariableCause{*rule.probability, parameter_group_key(rule.head, k)});
  }
  return causes;
}

const std::pair<const std::string, VariableCause>* matching_cause(
    const std::unordered_map<std::string, VariableCause>& causes, std::string_view literal) {
  // Leading '-' are stripped, so "--c(a)" gives the atom "c(a)", which is looked up as "c". A
  // literal that is empty or all '-' matches no cause.
  const size_t start = literal.find_first_not_of('-');
  if (start == std::string_view::npos) return nullptr;
  const std::string_view atom = literal.substr(start);
  // A cause name holds no "(", so the literal is "c" or "c(..." exactly when
  // its text before the first "(" is c.
  const auto found = causes.find(std::string(atom.substr(0, atom.find('('))));
  return found == causes.end() ? nullptr : &*found;
}

LiteralClauses literal_clauses(const Dnf& formula, LiteralTable& literals) {
  LiteralClauses clauses;
  std::vector<uint32_t> ids;
  for (const DnfClause& clause : formula) {
    // ids is cleared rather than recreated, so its storage is reused across clauses.
    ids.clear();
    for (const std::string& literal : clause) ids.push_back(literals.id_of(literal));
    clauses.push_back(ids);
  }
  return clauses;
}

std::vector<uint32_t> literal_leaves(const LiteralTable& literals, const LeafIndexByName& leaf_index) {
  // Literals whose text names no leaf keep kNoLeaf.
  std::vector<uint32_t> leaves(literals.size(), kNoLeaf);
  for (uint32_t id = 0; id < leaves.size(); ++id) {
    if (auto found = leaf_index.find(literals.text(id)); found != leaf_index.end()) leaves[id] = found->second;
  }
  return leaves;
}

FlatProducts formula_products(const LiteralClauses& formula, std::span<const uint32_t> leaf_of_literal) {
  FlatProducts products;
  products.reserve(formula.size(), formula.literal_count());
  formula.for_each([&](std::span<const uint32_t> clause) {
    for (uint32_t id : clause) {
      // Literals naming no leaf are skipped, so a clause can end up as an empty product;
      // close_product still ends it, keeping one product per clause.
      if (leaf_of_literal[id] != kNoLeaf) products.add_item(leaf_of_literal[id]);
    }
    products.close_product();
  });
  // The products become the node's own storage: keep no large slack from
  // literals that named no leaf.
  if (products.item_count() < formula.literal_count() - formula.literal_count() / 8) products.shrink_to_fit();
  return products;
}

std::vector<std::vector<uint32_t>> formula_products(const Dnf& formula, const LeafIndexByName& leaf_index) {
  LiteralTable literals;
  const LiteralClauses clauses = literal_clauses(formula, literals);
  const FlatProducts flat = formula_products(clauses, literal_leaves(literals, leaf_index));
  std::vector<std::vector<uint32_t>> products;
  products.reserve(flat.size());
  // Copies each flat product into its own vector, for callers that need the nested form.
  for (std::size_t p = 0; p < flat.size(); ++p) products.emplace_back(flat[p].begin(), flat[p].end());
  return products;
}

}  // namespace vemra
