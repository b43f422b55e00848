#pragma once
// Source set-up: the leaves, channels and listener threads of every declared
// source, the comparisons registered on compared sources, and the cause
// leaves of probabilistic rules with a ground head.
//
// Leaf order: each source's leaves in declaration order (a Probability or
// Boolean source: its atom, then "-atom"; a compared Density or Number
// source: its interval leaves 0..M; an uncompared one: none), then the
// category leaves of every categorical source, then each ground cause leaf
// and its complement in rule order.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "channels/channel.h"
#include "channels/channel_manager.h"
#include "circuit/errors.h"
#include "circuit/leaf.h"
#include "circuit/vector.h"
#include "language/concepts.h"
#include "language/matching.h"
#include "language/vemra/compiled_model.h"

namespace vemra {

// The comparisons of all rules, grouped once so that each compared source
// finds its candidates by one lookup.
struct ComparisonIndex {
  std::unordered_map<std::string, std::vector<Comparison>> ground;           // by atom text as written
  std::unordered_map<std::string, std::vector<Comparison>> with_variables;   // by predicate of the atom
};

ComparisonIndex index_comparisons(const std::vector<Rule>& rules);

// The comparisons that apply to one Density or Number source: the ground
// ones on its exact atom first, then those with variables instantiated on it;
// of several with one name only the first stays.
std::vector<ThresholdEntry> registered_thresholds(const ComparisonIndex& index, std::string_view source_atom);

// Counts the probabilistic rules per exact head text, giving each its clause
// index k.
class ClauseCounter {
 public:
  uint64_t next(const std::string& head) { return counts_[head]++; }

 private:
  std::unordered_map<std::string, uint64_t> counts_;
};

// Registers a leaf and its complement made from `probabilities` the way the
// semiring encodes a cause pair: each leaf's value read back to
// probabilities, first `name`, then "-name".
template <class S>
void add_cause_leaf_pair(ChannelManager<S>& manager, const std::string& name, const Vector& probabilities) {
  auto pair = make_leaf_pair<S>(name, probabilities);
  for (Leaf<S>& leaf : pair.second) {
    add_circuit_leaf<S>(manager, leaf.name, leaf_probabilities<S>(leaf));
  }
}

namespace setup_detail {

template <class S>
void setup_pair_source(CompiledModel<S>& model, const Source& source) {
  ChannelManager<S>& manager = model.manager;
  const uint32_t leaf = add_circuit_leaf<S>(manager, source.atom, Vector(model.value_size, 0.0));
  const uint32_t complement = add_circuit_leaf<S>(manager, fmt::format("-{}", source.atom), Vector(model.value_size, 1.0));
  spawn_pair_listener<S>(manager, leaf, complement, source.topic);
}

template <class S>
void setup_compared_source(CompiledModel<S>& model, const ComparisonIndex& comparisons, const Source& source) {
  std::vector<ThresholdEntry> entries = registered_thresholds(comparisons, source.atom);
  if (!entries.empty()) {
    const std::vector<double> thresholds = unique_thresholds(entries);
    std::vector<uint32_t> intervals;
    intervals.reserve(thresholds.size() + 1);
    for (uint64_t i = 0; i <= thresholds.size(); ++i) {
      // Interval 0 (below the first threshold) starts certain.
      intervals.push_back(
          add_circuit_leaf<S>(model.manager, u_name(source.atom, i), Vector(model.value_size, i == 0 ? 1.0 : 0.0)));
    }
    spawn_categorical_listener<S>(model.manager, std::move(intervals), source.topic);
  }
  model.threshold_registry.insert_or_assign(source.atom, std::move(entries));
}

template <class S>
void setup_categorical_source(CompiledModel<S>& model, const CategoricalSource& source) {
  std::vector<uint32_t> leaves;
  leaves.reserve(source.categories.size());
  for (const std::string& category : source.categories) {
    leaves.push_back(add_circuit_leaf<S>(model.manager, category, Vector(model.value_size, 0.0)));
  }
  spawn_categorical_listener<S>(model.manager, std::move(leaves), source.topic);
}

template <class S>
void setup_ground_causes(CompiledModel<S>& model) {
  ClauseCounter counter;
  for (const Rule& rule : model.rules) {
    if (!rule.probability || has_variables(rule.head)) continue;
    const uint64_t k = counter.next(rule.head);
    std::string cause = cause_name(rule.head, k);
    add_cause_leaf_pair<S>(model.manager, cause, Vector(model.value_size, *rule.probability));
    model.parameter_groups[parameter_group_key(rule.head, k)].push_back(std::move(cause));
  }
}

}  // namespace setup_detail

template <class S>
void setup_sources(CompiledModel<S>& model) {
  const ComparisonIndex comparisons = index_comparisons(model.rules);
  for (const Source& source : model.sources) {
    switch (source.dtype) {
      case DataType::Probability:
      case DataType::Boolean:
        setup_detail::setup_pair_source(model, source);
        break;
      case DataType::Density:
      case DataType::Number:
        setup_detail::setup_compared_source(model, comparisons, source);
        break;
      case DataType::Categorical:
        throw InternalError(fmt::format("source '{}' of kind Categorical cannot come from a source statement", source.atom));
    }
  }
  for (const CategoricalSource& source : model.categorical_sources) setup_detail::setup_categorical_source(model, source);
  setup_detail::setup_ground_causes(model);
}

}  // namespace vemra
