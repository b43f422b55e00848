#pragma once
// Small builders for reactive-circuit tests.
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "circuit/reactive_circuit.h"

namespace vemra::testing {

// The width a circuit of `cells` batch slots and `n_leaves` leaves has.
template <class S>
std::size_t width_for(std::size_t cells, std::size_t n_leaves) {
  if constexpr (std::is_same_v<S, ProbGradient>) return n_leaves + 1;
  if constexpr (std::is_same_v<S, CriticalExplanation>) return 4 * cells;
  return cells;
}

// Appends a leaf named `name` holding probability p at the circuit's width.
template <class S>
uint32_t add_leaf(ReactiveCircuit<S>& rc, const std::string& name, double p) {
  const auto index = static_cast<uint32_t>(rc.leafs.size());
  rc.leafs.push_back(make_leaf<S>(Vector{p}, 0.0, name, index));
  rc.leafs.back().value = encode_leaf_value<S>(probabilities_for_width<S>(rc.value_size, p), index, rc.value_size);
  return index;
}

// A circuit of width W whose leaves are named l0, l1, ... with the given probabilities.
template <class S>
ReactiveCircuit<S> circuit_with_leaves(const std::vector<double>& probabilities, uint64_t W = 1) {
  ReactiveCircuit<S> rc(W, 0.001);
  for (std::size_t i = 0; i < probabilities.size(); ++i) add_leaf(rc, "l" + std::to_string(i), probabilities[i]);
  return rc;
}

// A node with an empty circuit of the circuit's width.
template <class S>
uint32_t add_plain_node(ReactiveCircuit<S>& rc) {
  rc.level_schedule.reset();
  return rc.structure.add_node(AlgebraicCircuit(rc.value_size));
}

// A memory edge parent -> child, read by the parent's product `product`, or
// by a new product of its own when product is npos. Returns the edge.
template <class S>
uint32_t link(ReactiveCircuit<S>& rc, uint32_t parent, uint32_t child, std::size_t product = std::size_t(-1)) {
  rc.level_schedule.reset();
  const uint32_t edge = rc.structure.add_edge(parent, child, rc.zero_memory());
  AlgebraicCircuit& c = rc.structure.circuit(parent);
  const std::size_t slot = c.memory_slot(edge);
  if (product == std::size_t(-1))
    c.add_product({slot});
  else
    c.add_slot_to_product(product, slot);
  return edge;
}

}  // namespace vemra::testing
