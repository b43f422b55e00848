#include "circuit/restructure.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "circuit/deferred_rewrites.h"
#include "circuit/errors.h"
#include "circuit/factoring.h"

namespace vemra {

template <class S>
void link_child(ReactiveCircuit<S>& c, uint32_t node, uint32_t child, std::size_t product) {
  c.level_schedule.reset();
  const uint32_t edge = c.structure.add_edge(node, child, c.zero_memory());
  AlgebraicCircuit& circuit = c.structure.circuit(node);
  circuit.add_slot_to_product(product, circuit.memory_slot(edge));
}

namespace {

template <class S>
std::pair<uint32_t, uint32_t> root_above(ReactiveCircuit<S>& c, uint32_t node, TargetIndex& names) {
  c.structure.circuit(node);  // must be live
  c.level_schedule.reset();
  const uint32_t root = c.structure.add_node(AlgebraicCircuit(c.value_size));
  const uint32_t edge = c.structure.add_edge(root, node, c.zero_memory());
  c.pending.insert(root);
  AlgebraicCircuit& circuit = c.structure.circuit(root);
  circuit.add_product({circuit.memory_slot(edge)});
  names.move(node, root);
  return {root, edge};
}

}  // namespace

template <class S>
std::pair<uint32_t, uint32_t> add_root_above(ReactiveCircuit<S>& c, uint32_t node) {
  TargetIndex names(c.target_nodes);
  return root_above(c, node, names);
}

template <class S>
uint32_t own_target_node(ReactiveCircuit<S>& c, const std::string& name) {
  CircuitGraph& g = c.structure;
  const uint32_t node = c.target_nodes.at(name);
  std::size_t names = 0;
  for (const auto& [other, n] : c.target_nodes) names += n == node ? 1 : 0;
  if (names == 1 && g.incoming(node).empty()) return node;

  const uint32_t own = c.add_node_with_edges(AlgebraicCircuit(g.circuit(node)));
  c.target_nodes[name] = own;
  c.pending.insert(own);
  // A change of any leaf below the copy must now reach it too.
  std::vector<uint32_t> todo{own};
  std::vector<bool> seen(g.nodes.size(), false);
  seen[own] = true;
  while (!todo.empty()) {
    const uint32_t at = todo.back();
    todo.pop_back();
    for (const auto& [leaf, slot] : g.circuit(at).leaf_slots) {
      if (leaf < c.leafs.size()) c.leafs[leaf].dependents.insert(own);
    }
    for (uint32_t e : g.outgoing(at)) {
      const uint32_t child = g.edges[e].child;
      if (!seen[child]) {
        seen[child] = true;
        todo.push_back(child);
      }
    }
  }
  return own;
}

namespace {

// The tidying that ends every move.
template <class S>
void finish_move(ReactiveCircuit<S>& c, bool keep_tree) {
  factor_all(c);
  if (!keep_tree) merge_equal_nodes(c);
  c.rebuild_dependents();
}

}  // namespace

template <class S>
void lift_leaf(ReactiveCircuit<S>& c, uint32_t leaf, bool keep_tree) {
  CircuitGraph& g = c.structure;
  c.level_schedule.reset();
  const std::vector<uint32_t> listed = c.nodes_with_leaf(leaf, true);
  TargetIndex names(c.target_nodes);
  // A parent is never a listed node still to come: those read the leaf, and
  // a parent that reads it comes first and is gone by then.
  DeferredRewrites parents(g);
  std::vector<uint32_t> reads;  // the edges into n, newest first
  AlgebraicCircuit::Product with_leaf;
  try {
    for (const uint32_t n : listed) {
      if (names.has(n) && !g.incoming(n).empty()) root_above(c, n, names);
      reads.assign(g.incoming(n).begin(), g.incoming(n).end());
      if (reads.empty()) reads.push_back(root_above(c, n, names).second);

      // n = k·L + L·(in-scope node) + (rest node), absent terms left out.
      auto [in_scope, rest] = g.circuit(n).split_by_leaf(leaf);
      std::optional<uint32_t> rest_node;
      if (rest) rest_node = c.add_node_with_edges(std::move(*rest));
      std::size_t k = 0;
      std::optional<uint32_t> in_node;
      // A node can hold the leaf as an input that no product uses; then only
      // the rest remains (k = 0, no in-scope node), which keeps its value.
      if (in_scope) {
        const std::size_t leaf_at = in_scope->leaf_slots.at(leaf);
        for (const auto& product : in_scope->products) {
          if (product.size() == 1 && product[0] == leaf_at) ++k;
        }
        in_scope->remove_slot_and_prune(leaf_at);
        if (!in_scope->products.empty()) in_node = c.add_node_with_edges(std::move(*in_scope));
      }

      // Each edge in turn: the newest edge of a parent to n is the first of
      // the parent's outgoing edges to n, as both lists are newest first.
      for (const uint32_t edge : reads) {
        const uint32_t p = g.edge(edge).parent;
        const std::size_t s = g.circuit(p).memory_slots.at(edge);
        const std::size_t x = parents.reader(p, s);
        parents.remove_input(p, s);
        g.remove_edge(edge);
        AlgebraicCircuit& parent = g.circuit(p);
        // X'·L: X without n's slot, with L's (at its sorted place, once).
        const std::size_t l = parent.leaf_slot(leaf);
        with_leaf.clear();
        for (const std::size_t slot : parent.products[x]) {
          if (slot != s) with_leaf.push_back(slot);
        }
        const auto at = std::lower_bound(with_leaf.begin(), with_leaf.end(), l);
        if (at == with_leaf.end() || *at != l) with_leaf.insert(at, l);
        for (std::size_t i = 0; i < k; ++i) parent.add_product(with_leaf);
        if (in_node) {
          const std::size_t j = parent.add_product(with_leaf);
          link_child(c, p, *in_node, j);
          parents.note_reader(p, g.circuit(p).memory_slots.at(g.nodes[p].first_out), j);
          c.pending.insert(*in_node);
        }
        if (rest_node) {
          // X keeps its place and reads the rest node where it read n.
          c.level_schedule.reset();
          const uint32_t to_rest = g.add_edge(p, *rest_node, c.zero_memory());
          AlgebraicCircuit& circuit = g.circuit(p);
          const std::size_t r = circuit.memory_slot(to_rest);
          circuit.products.replace_slot(x, s, r);
          parents.note_reader(p, r, x);
          c.pending.insert(*rest_node);
        } else {
          parents.remove_product(p, x);
        }
      }
      c.pending.erase(n);
      g.remove_node(n);
    }
  } catch (...) {
    parents.finish();
    throw;
  }
  parents.finish();
  finish_move(c, keep_tree);
}

template <class S>
void drop_leaf(ReactiveCircuit<S>& c, uint32_t leaf, bool keep_tree) {
  CircuitGraph& g = c.structure;
  c.level_schedule.reset();
  const std::vector<uint32_t> listed = c.nodes_with_leaf(leaf, false);
  const TargetIndex names(c.target_nodes);
  std::optional<uint32_t> shared_leaf_node;
  const auto new_leaf_node = [&] {
    AlgebraicCircuit circuit(c.value_size);
    circuit.add_leaf_products({{leaf}});
    return g.add_node(std::move(circuit));
  };
  // Edges to leaf nodes, entered into n's products after the walk over
  // them, in one pass: product by product the insertions would be quadratic.
  std::vector<ProductList::Insertion> leaf_node_slots;
  for (const uint32_t n : listed) {
    const std::size_t s = g.circuit(n).leaf_slots.at(leaf);
    leaf_node_slots.clear();
    for (const std::size_t p : g.circuit(n).products_with_slot(s)) {
      std::optional<uint32_t> edge;
      {
        const AlgebraicCircuit& circuit = g.circuit(n);
        for (std::size_t slot : circuit.products[p]) {
          if (circuit.inputs[slot].is_memory()) {
            edge = circuit.inputs[slot].index;
            break;
          }
        }
      }
      if (edge) {
        // p = X·L·C becomes X·C' with C' = L·C; a child that others read
        // (another parent, a target name) is copied first, so only n sees L.
        uint32_t child = g.edge(*edge).child;
        const bool shared = std::next(g.incoming(child).begin()) != g.incoming(child).end();
        if (shared || names.has(child)) {
          const uint32_t copy = c.add_node_with_edges(AlgebraicCircuit(g.circuit(child)));
          c.redirect_edge(*edge, copy);
          child = copy;
        }
        AlgebraicCircuit& target = g.circuit(child);
        target.products.insert_slot_everywhere(target.leaf_slot(leaf));
        c.level_schedule.reset();
      } else {
        // p = X·L becomes X·K with a leaf node K = L.
        uint32_t k;
        if (keep_tree) {
          k = new_leaf_node();
        } else {
          if (!shared_leaf_node) shared_leaf_node = new_leaf_node();
          k = *shared_leaf_node;
        }
        const uint32_t to_k = g.add_edge(n, k, c.zero_memory());
        leaf_node_slots.push_back({p, g.circuit(n).memory_slot(to_k)});
      }
    }
    g.circuit(n).products.insert_slots(leaf_node_slots);
    g.circuit(n).remove_slot_and_prune(s);
    for (uint32_t e : g.outgoing(n)) c.pending.insert(g.edges[e].child);
  }
  finish_move(c, keep_tree);
}

#define VEMRA_RESTRUCTURE(S)                                                                 \
  template void link_child<S>(ReactiveCircuit<S>&, uint32_t, uint32_t, std::size_t);        \
  template std::pair<uint32_t, uint32_t> add_root_above<S>(ReactiveCircuit<S>&, uint32_t); \
  template void lift_leaf<S>(ReactiveCircuit<S>&, uint32_t, bool);                          \
  template void drop_leaf<S>(ReactiveCircuit<S>&, uint32_t, bool);                          \
  template uint32_t own_target_node<S>(ReactiveCircuit<S>&, const std::string&);
VEMRA_RESTRUCTURE(LogProb)
VEMRA_RESTRUCTURE(MaxProduct)
VEMRA_RESTRUCTURE(Fuzzy)
VEMRA_RESTRUCTURE(Boolean)
VEMRA_RESTRUCTURE(ProbGradient)
VEMRA_RESTRUCTURE(CriticalExplanation)
#undef VEMRA_RESTRUCTURE

}  // namespace vemra
