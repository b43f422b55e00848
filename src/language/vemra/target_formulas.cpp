#include "language/vemra/target_formulas.h"

namespace vemra {

std::unordered_map<std::string, VariableCause> variable_cause_table(const std::vector<Rule>& rules) {
  std::unordered_map<std::string, VariableCause> causes;
  ClauseCounter counter;
  for (const Rule& rule : rules) {
    if (!rule.probability || !has_variables(rule.head)) continue;
    const uint64_t k = counter.next(rule.head);
    causes.insert_or_assign(stem_cause_name(rule.head, k),
                            VariableCause{*rule.probability, parameter_group_key(rule.head, k)});
  }
  return causes;
}

const std::pair<const std::string, VariableCause>* matching_cause(
    const std::unordered_map<std::string, VariableCause>& causes, std::string_view literal) {
  const size_t start = literal.find_first_not_of('-');
  if (start == std::string_view::npos) return nullptr;
  const std::string_view atom = literal.substr(start);
  // A cause name holds no "(", so the literal is "c" or "c(..." exactly when
  // its text before the first "(" is c.
  const auto found = causes.find(std::string(atom.substr(0, atom.find('('))));
  return found == causes.end() ? nullptr : &*found;
}

std::vector<std::vector<uint32_t>> formula_products(const Dnf& formula, const LeafIndexByName& leaf_index) {
  std::vector<std::vector<uint32_t>> products;
  products.reserve(formula.size());
  for (const DnfClause& clause : formula) {
    std::vector<uint32_t>& product = products.emplace_back();
    product.reserve(clause.size());
    for (const std::string& literal : clause) {
      if (auto found = leaf_index.find(literal); found != leaf_index.end()) product.push_back(found->second);
    }
  }
  return products;
}

}  // namespace vemra
