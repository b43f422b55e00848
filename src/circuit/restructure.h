#pragma once
// Moving a leaf through the graph of a reactive circuit by one level.
//
// lift_leaf moves the leaf towards the roots in every node that reads it:
// those nodes are replaced, and their former parents read the leaf
// directly, so fewer nodes are marked when the leaf changes. drop_leaf moves
// it down: every product that reads it hands it to a child. Both rewrite
// products by the distributive law only, so no target's value changes; they
// never evaluate, but mark the nodes they create or change pending. Then the
// graph is factored, merged unless keep_tree, and the leaves' dependents are
// rebuilt. The caller holds the circuit lock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "circuit/reactive_circuit.h"

namespace vemra {

// A new memory edge node -> child, read by product `product` of the node.
// Marks nothing pending.
template <class S>
void link_child(ReactiveCircuit<S>& circuit, uint32_t node, uint32_t child, std::size_t product);

// A new pending node above `node` whose only product reads it, taking over
// every target name of `node`. Returns (new node, new edge).
template <class S>
std::pair<uint32_t, uint32_t> add_root_above(ReactiveCircuit<S>& circuit, uint32_t node);

// The node of target `name`, first made its own when other targets read it:
// when another name maps to the node, or the node has a parent, a copy of it
// (reading the same children and leaves) takes over `name` alone and is
// marked pending, and every leaf below it counts the copy as a dependent.
// Extending the returned node then changes no other target. The name must
// exist.
template <class S>
uint32_t own_target_node(ReactiveCircuit<S>& circuit, const std::string& name);

template <class S>
void lift_leaf(ReactiveCircuit<S>& circuit, uint32_t leaf, bool keep_tree);

template <class S>
void drop_leaf(ReactiveCircuit<S>& circuit, uint32_t leaf, bool keep_tree);

}  // namespace vemra
