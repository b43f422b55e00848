/*
 * Groups the rules' comparisons for lookup by source, and collects the threshold entries that
 * apply to one source atom.
 */
#include "language/vemra/source_setup.h"

namespace vemra {

ComparisonIndex index_comparisons(const std::vector<Rule>& rules) {
  ComparisonIndex index;
  for (const Rule& rule : rules) {
    for (const Comparison& comparison : rule.comparisons) {
      if (comparison.has_variables) {
        // Comparisons with variables are keyed by predicate only, because their atom text cannot
        // equal a concrete source atom before instantiation.
        index.with_variables[std::string(atom_predicate(comparison.atom))].push_back(comparison);
      } else {
        index.ground[comparison.atom].push_back(comparison);
      }
    }
  }
  return index;
}

std::vector<ThresholdEntry> registered_thresholds(const ComparisonIndex& index, std::string_view source_atom) {
  std::vector<ThresholdEntry> entries;
  std::unordered_set<std::string> taken;
  auto take = [&](const Comparison& comparison) {
    // A name already taken drops every later comparison of that name, so a ground entry wins over
    // an instantiated one with the same name.
    if (!taken.insert(comparison.name).second) return;
    entries.push_back(ThresholdEntry{comparison.threshold, comparison.op == '>', comparison.name});
  };
  if (auto ground = index.ground.find(std::string(source_atom)); ground != index.ground.end()) {
    for (const Comparison& comparison : ground->second) take(comparison);
  }
  const auto variable = index.with_variables.find(std::string(atom_predicate(source_atom)));
  if (variable != index.with_variables.end()) {
    for (const Comparison& comparison : variable->second) {
      // An empty result from instantiate_comparison is skipped.
      if (auto instance = instantiate_comparison(comparison, source_atom)) take(*instance);
    }
  }
  return entries;
}

}  // namespace vemra
