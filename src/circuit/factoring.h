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
#include <string>
#include <unordered_map>
#include <vector>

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

// The target names by node, for operations that ask "does this node carry a
// name" often: one pass over target_nodes instead of one per question. Holds
// pointers into target_nodes, so no name may be added while it is in use.
class TargetIndex {
 public:
  explicit TargetIndex(std::unordered_map<std::string, uint32_t>& target_nodes) {
    for (auto& [name, node] : target_nodes) at(node).push_back(&node);
  }
  bool has(uint32_t node) const { return node < by_node_.size() && !by_node_[node].empty(); }
  // Every name of `from` now maps to `to`.
  void move(uint32_t from, uint32_t to) {
    if (!has(from)) return;
    std::vector<uint32_t*> moved = std::move(by_node_[from]);
    by_node_[from].clear();
    for (uint32_t* value : moved) *value = to;
    std::vector<uint32_t*>& into = at(to);
    into.insert(into.end(), moved.begin(), moved.end());
  }

 private:
  std::vector<std::vector<uint32_t*>> by_node_;
  std::vector<uint32_t*>& at(uint32_t node) {
    if (node >= by_node_.size()) by_node_.resize(std::size_t{node} + 1);
    return by_node_[node];
  }
};

// True when some target name maps to `node`.
template <class S>
bool has_target_name(const ReactiveCircuit<S>& circuit, uint32_t node) {
  for (const auto& [name, n] : circuit.target_nodes) {
    if (n == node) return true;
  }
  return false;
}

}  // namespace vemra
