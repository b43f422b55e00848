#pragma once
// Tidying passes run after a leaf has moved through a reactive circuit.
//
// factor_node folds the products of one node that each read exactly one
// child and share the same leaves: a·M(c1) + a·M(c2) becomes a·M(N), where
// the new node N sums the products of c1 and c2 (distributivity, so no value
// changes). merge_equal_nodes makes structurally equal nodes (the same
// products over the same leaves and the same children) into one shared node.
// Both change node indices and pending marks; neither evaluates anything,
// and neither maintains the leaves' dependents (callers rebuild them).
// The caller holds the circuit lock.
#include <cstdint>

#include "circuit/reactive_circuit.h"

namespace vemra {

// Folds the groups of `node` (a live node), then the nodes it created.
// Groups are handled in the order of their first product, so the indices of
// the new nodes and edges are reproducible.
template <class S>
void factor_node(ReactiveCircuit<S>& circuit, uint32_t node);

// factor_node on every node, parents first; nodes created on the way are
// factored by factor_node itself. A cycle throws before anything changes.
template <class S>
void factor_all(ReactiveCircuit<S>& circuit);

// Joins structurally equal nodes bottom-up in one pass; the node met first,
// children first, survives and takes over the parents, target names and the
// pending mark of the others. Leaves level_schedule alone when nothing merges.
template <class S>
void merge_equal_nodes(ReactiveCircuit<S>& circuit);

// True when some target name maps to `node`.
template <class S>
bool has_target_name(const ReactiveCircuit<S>& circuit, uint32_t node) {
  for (const auto& [name, n] : circuit.target_nodes) {
    if (n == node) return true;
  }
  return false;
}

}  // namespace vemra
