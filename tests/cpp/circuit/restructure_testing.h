#pragma once
// Builders and checks for tests that reshape reactive circuits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "circuit/reactive_circuit.h"

namespace vemra::restructure_testing {

// Probabilities of the shape update_leaf takes for a circuit of width W.
template <class S>
Vector probabilities_of_width(std::size_t W, double p) {
  return probabilities_for_width<S>(W, p);
}

// Appends a leaf holding probability p at the circuit's width.
template <class S>
uint32_t append_leaf(ReactiveCircuit<S>& rc, const std::string& name, double p) {
  const auto index = static_cast<uint32_t>(rc.leafs.size());
  Leaf<S> leaf;
  leaf.tracker = new_tracker(1.0);
  leaf.name = name;
  leaf.index = index;
  leaf.value = encode_leaf_value<S>(probabilities_of_width<S>(rc.value_size, p), index, rc.value_size);
  rc.leafs.push_back(std::move(leaf));
  return index;
}

// The leaves most tests use: L (0.5), a (0.25) and b (0.75), in that order.
inline constexpr uint32_t L = 0, a = 1, b = 2;

template <class S>
ReactiveCircuit<S> lab_circuit(uint64_t width = 1) {
  ReactiveCircuit<S> rc(width, 0.001);
  append_leaf(rc, "L", 0.5);
  append_leaf(rc, "a", 0.25);
  append_leaf(rc, "b", 0.75);
  return rc;
}

// One input of a hand-built node: a leaf, or a child node read through a new edge.
struct In {
  bool child;
  uint32_t index;
};
inline In leaf(uint32_t i) { return {false, i}; }
inline In child(uint32_t n) { return {true, n}; }

// A node whose products read the given leaves and children; each child
// input gets a memory edge of its own, starting at the semiring's zero.
template <class S>
uint32_t add_node(ReactiveCircuit<S>& rc, const std::vector<std::vector<In>>& products) {
  rc.level_schedule.reset();
  const uint32_t node = rc.structure.add_node(AlgebraicCircuit(rc.value_size));
  for (const auto& product : products) {
    AlgebraicCircuit::Product slots;
    for (const In& in : product) {
      if (in.child) {
        const uint32_t edge = rc.structure.add_edge(node, in.index, rc.zero_memory());
        slots.push_back(rc.structure.circuit(node).memory_slot(edge));
      } else {
        slots.push_back(rc.structure.circuit(node).leaf_slot(in.index));
      }
    }
    rc.structure.circuit(node).add_product(std::move(slots));
  }
  return node;
}

// A node's formula: products in order joined by " + ", each product's inputs
// (leaf names, "@" and the child node) sorted and joined by "*".
template <class S>
std::string formula(const ReactiveCircuit<S>& rc, uint32_t node) {
  const AlgebraicCircuit& c = rc.structure.circuit(node);
  std::string out;
  for (std::size_t p = 0; p < c.products.size(); ++p) {
    std::vector<std::string> names;
    for (std::size_t slot : c.products[p]) {
      const CircuitInput& in = c.inputs[slot];
      names.push_back(in.is_leaf() ? rc.leafs[in.index].name
                                   : "@" + std::to_string(rc.structure.edge(in.index).child));
    }
    std::sort(names.begin(), names.end());
    if (p > 0) out += " + ";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i > 0 ? "*" : "") + names[i];
  }
  return out;
}

inline std::vector<uint32_t> live(const CircuitGraph& g) { return g.live_nodes(); }

// The three lines every reactive circuit's DOT text starts with.
inline const std::string kReactiveDotHeader =
    "digraph ReactiveCircuit {\n"
    "    node [color=\"chartreuse3\" margin=0 penwidth=2];\n"
    "    edge [color=\"gray25\" penwidth=2];\n";

template <class S>
std::vector<uint32_t> children_of(const ReactiveCircuit<S>& rc, uint32_t node) {
  std::vector<uint32_t> out;
  for (uint32_t e : rc.structure.outgoing(node)) out.push_back(rc.structure.edges[e].child);
  return out;
}

template <class S>
std::size_t parent_count(const ReactiveCircuit<S>& rc, uint32_t node) {
  return static_cast<std::size_t>(std::distance(rc.structure.incoming(node).begin(), rc.structure.incoming(node).end()));
}

template <class S>
std::set<std::string> names_of(const ReactiveCircuit<S>& rc, uint32_t node) {
  std::set<std::string> out;
  for (const auto& [name, n] : rc.target_nodes) {
    if (n == node) out.insert(name);
  }
  return out;
}

// The structural invariants every operation keeps, checked independently of
// the circuit's own bookkeeping.
template <class S>
void expect_invariants(const ReactiveCircuit<S>& rc) {
  const CircuitGraph& g = rc.structure;
  EXPECT_NO_THROW(g.topological_order());
  for (uint32_t e = 0; e < g.edges.size(); ++e) {
    if (!g.contains_edge(e)) continue;
    const EdgeSlot& edge = g.edges[e];
    ASSERT_TRUE(g.contains_node(edge.parent) && g.contains_node(edge.child)) << "edge " << e;
    EXPECT_TRUE(g.circuit(edge.parent).memory_slots.contains(e)) << "edge " << e << " is read by no input";
    EXPECT_EQ(edge.memory->size(), rc.value_size) << "edge " << e;
  }
  for (uint32_t n = 0; n < g.nodes.size(); ++n) {
    if (!g.contains_node(n)) continue;
    const AlgebraicCircuit& c = g.circuit(n);
    std::vector<int> uses(c.inputs.size(), 0);
    for (const auto& product : c.products) {
      int memories = 0;
      for (std::size_t slot : product) {
        ASSERT_LT(slot, c.inputs.size());
        ++uses[slot];
        if (c.inputs[slot].is_memory()) ++memories;
      }
      EXPECT_LE(memories, 1) << "node " << n << " has a product with two memory inputs";
      EXPECT_TRUE(std::is_sorted(product.begin(), product.end()));
    }
    // The slot maps name exactly the inputs, each under its own slot.
    EXPECT_EQ(c.leaf_slots.size() + c.memory_slots.size(), c.inputs.size()) << "node " << n;
    for (std::size_t slot = 0; slot < c.inputs.size(); ++slot) {
      const CircuitInput& in = c.inputs[slot];
      const auto& slots = in.is_leaf() ? c.leaf_slots : c.memory_slots;
      const auto mapped = slots.find(in.index);
      EXPECT_TRUE(mapped != slots.end() && mapped->second == slot) << "node " << n << " slot " << slot << " is not mapped";
      if (in.is_memory()) {
        ASSERT_TRUE(g.contains_edge(in.index)) << "node " << n << " reads dead edge " << in.index;
        EXPECT_EQ(g.edges[in.index].parent, n) << "node " << n << " reads edge " << in.index << " of another node";
        EXPECT_EQ(uses[slot], 1) << "node " << n << " memory slot " << slot << " used by " << uses[slot] << " products";
      } else {
        EXPECT_LT(in.index, rc.leafs.size());
      }
    }
  }
  for (const auto& [name, n] : rc.target_nodes) EXPECT_TRUE(g.contains_node(n)) << "target " << name;

  // dependents: the nodes reading a leaf and all their ancestors.
  std::vector<std::set<uint32_t>> expected(rc.leafs.size());
  for (uint32_t n = 0; n < g.nodes.size(); ++n) {
    if (!g.contains_node(n)) continue;
    std::set<uint32_t> up{n};
    std::vector<uint32_t> todo{n};
    while (!todo.empty()) {
      const uint32_t at = todo.back();
      todo.pop_back();
      for (uint32_t e : g.incoming(at)) {
        if (up.insert(g.edges[e].parent).second) todo.push_back(g.edges[e].parent);
      }
    }
    for (const auto& [l, slot] : g.circuit(n).leaf_slots) expected[l].insert(up.begin(), up.end());
  }
  for (std::size_t l = 0; l < rc.leafs.size(); ++l) {
    EXPECT_EQ(rc.leafs[l].dependents, expected[l]) << "dependents of leaf " << l;
  }
}

// Element-wise equality up to rounding; NaN equals NaN, equal infinities match.
inline bool close_values(const Vector& a, const Vector& b, double tolerance = 1e-9) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double x = a[i], y = b[i];
    if (std::isnan(x) || std::isnan(y)) {
      if (!(std::isnan(x) && std::isnan(y))) return false;
    } else if (x != y && !(std::fabs(x - y) <= tolerance * std::max(1.0, std::fabs(y)))) {
      return false;
    }
  }
  return true;
}

inline std::string describe(const Vector& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + std::to_string(v[i]);
  return out + "]";
}

}  // namespace vemra::restructure_testing
