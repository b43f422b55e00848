#pragma once
// The running form of one model text compiled for one semiring: the parsed
// declarations, the channel manager with its listener and timed-writer
// threads, the shared reactive circuit, the comparisons registered on each
// compared source and the cause leaves of each parameter group.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "channels/channel_manager.h"
#include "circuit/reactive_circuit.h"
#include "language/concepts.h"
#include "language/matching.h"
#include "language/vemra/asp_program.h"

namespace vemra {

// Group key ("{}#{}": head predicate and clause index) -> names of the
// positive cause leaves of the group, in the order added.
using ParameterGroups = std::unordered_map<std::string, std::vector<std::string>>;

// "{}#{}" with the head's predicate as written and the clause index k.
std::string parameter_group_key(std::string_view head, uint64_t k);

template <class S>
struct CompiledModel {
  using Semiring = S;

  std::vector<Rule> rules;
  std::vector<Source> sources;
  std::vector<CategoricalSource> categorical_sources;
  std::vector<Target> targets;
  ChannelManager<S> manager;
  ThresholdRegistry threshold_registry;
  ParameterGroups parameter_groups;
  uint64_t value_size = 0;

  // An empty model around a fresh circuit.
  explicit CompiledModel(SharedCircuit<S> circuit) : manager(std::move(circuit)) {}
  CompiledModel(CompiledModel&&) noexcept = default;
  CompiledModel& operator=(CompiledModel&&) = delete;
  CompiledModel(const CompiledModel&) = delete;
  CompiledModel& operator=(const CompiledModel&) = delete;

  // The teardown runs in a fixed order rather than in reverse declaration
  // order: the declarations first; then the manager, which stops and joins
  // its timed writers before it lets go of the circuit, the listener handles
  // and the channel senders (so listeners without a writer left end); last
  // the registry and the groups. Never throws.
  ~CompiledModel() { drop_compiled_model(*this); }

  // What the answer-set program writer reads.
  DeclaredModel declared() const {
    return DeclaredModel{rules, sources, categorical_sources, targets, threshold_registry};
  }

};

}  // namespace vemra
