#include "circuit/factoring.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "circuit/errors.h"

namespace vemra {

namespace {

// One product group of factor_node: the products (ascending) that share one
// set of leaves and read exactly one memory input each.
struct ProductGroup {
  std::vector<std::size_t> products;
};

}  // namespace

template <class S>
void factor_node(ReactiveCircuit<S>& c, uint32_t x) {
  CircuitGraph& g = c.structure;
  std::vector<ProductGroup> kept;
  {
    const AlgebraicCircuit& circuit = g.circuit(x);
    std::map<std::vector<uint32_t>, ProductGroup> groups;
    std::vector<uint32_t> leaves;
    for (std::size_t p = 0; p < circuit.products.size(); ++p) {
      const AlgebraicCircuit::Product& product = circuit.products[p];
      if (product.empty()) continue;
      leaves.clear();
      std::size_t memories = 0;
      for (std::size_t slot : product) {
        const CircuitInput& input = circuit.inputs[slot];
        if (input.is_memory()) {
          ++memories;
        } else {
          leaves.push_back(input.index);
        }
      }
      if (memories != 1) continue;
      std::sort(leaves.begin(), leaves.end());
      groups[leaves].products.push_back(p);
    }
    for (auto& [key, group] : groups) {
      if (group.products.size() >= 2) kept.push_back(std::move(group));
    }
  }
  if (kept.empty()) return;
  // Deterministic: the group whose first product comes first is handled first.
  std::sort(kept.begin(), kept.end(),
            [](const ProductGroup& a, const ProductGroup& b) { return a.products[0] < b.products[0]; });

  c.level_schedule.reset();
  std::vector<uint32_t> removed_edges;      // groups in order, products ascending
  std::vector<std::size_t> removed_products;
  std::vector<uint32_t> new_nodes;
  for (const ProductGroup& group : kept) {
    std::vector<uint32_t> noted;  // the edge each product reads
    {
      const AlgebraicCircuit& circuit = g.circuit(x);
      for (std::size_t p : group.products) {
        for (std::size_t slot : circuit.products[p]) {
          if (circuit.inputs[slot].is_memory()) noted.push_back(circuit.inputs[slot].index);
        }
      }
    }
    const uint32_t n = g.add_node(AlgebraicCircuit(c.value_size));
    for (uint32_t e : noted) {
      const uint32_t child = g.edge(e).child;
      // A copy: the loop adds edges, and the child's circuit must stay readable.
      const AlgebraicCircuit source = g.circuit(child);
      for (const AlgebraicCircuit::Product& q : source.products) {
        AlgebraicCircuit::Product slots;
        slots.reserve(q.size());
        for (std::size_t slot : q) {
          const CircuitInput& input = source.inputs[slot];
          if (input.is_leaf()) {
            slots.push_back(g.circuit(n).leaf_slot(input.index));
          } else {
            const EdgeSlot& f = g.edge(input.index);
            Vector memory = *f.memory;  // shares storage with the child's edge
            const uint32_t own = g.add_edge(n, f.child, std::move(memory));
            slots.push_back(g.circuit(n).memory_slot(own));
          }
        }
        g.circuit(n).add_product(std::move(slots));
      }
    }
    const uint32_t to_n = g.add_edge(x, n, c.zero_memory());
    AlgebraicCircuit& circuit = g.circuit(x);
    const std::size_t first = group.products[0];
    const std::size_t old_slot = circuit.memory_slots.at(noted[0]);
    const std::size_t new_slot = circuit.memory_slot(to_n);
    AlgebraicCircuit::Product& product = circuit.products[first];
    product.erase(std::find(product.begin(), product.end(), old_slot));
    circuit.add_slot_to_product(first, new_slot);

    removed_products.insert(removed_products.end(), group.products.begin() + 1, group.products.end());
    removed_edges.insert(removed_edges.end(), noted.begin(), noted.end());
    new_nodes.push_back(n);
  }

  for (uint32_t e : removed_edges) {
    g.circuit(x).remove_slot(g.circuit(x).memory_slots.at(e));
    const uint32_t child = g.edge(e).child;
    g.remove_edge(e);
    if (g.incoming(child).empty() && !has_target_name(c, child)) {
      c.pending.erase(child);
      g.remove_node(child);
    }
  }
  {
    std::sort(removed_products.begin(), removed_products.end());
    auto& products = g.circuit(x).products;
    std::size_t write = 0;
    std::size_t next_removed = 0;
    for (std::size_t p = 0; p < products.size(); ++p) {
      if (next_removed < removed_products.size() && removed_products[next_removed] == p) {
        ++next_removed;
        continue;
      }
      if (write != p) products[write] = std::move(products[p]);
      ++write;
    }
    products.resize(write);
  }

  c.pending.insert(x);
  for (uint32_t n : new_nodes) {
    c.pending.insert(n);
    factor_node(c, n);
  }
}

template <class S>
void factor_all(ReactiveCircuit<S>& c) {
  const std::vector<uint32_t> order = c.topological_order();
  for (uint32_t node : order) {
    if (c.structure.contains_node(node)) factor_node(c, node);
  }
}

namespace {

// A node's structure: each input as (is_memory << 32 | leaf or child node),
// so "leaf before memory, then by id" is plain integer order.
using StructureKey = std::vector<std::vector<uint64_t>>;

struct StructureKeyHash {
  std::size_t operator()(const StructureKey& key) const noexcept {
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&](uint64_t v) {
      h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    };
    for (const auto& product : key) {
      mix(product.size());
      for (uint64_t v : product) mix(v);
    }
    return static_cast<std::size_t>(h);
  }
};

StructureKey structure_key(const CircuitGraph& g, const AlgebraicCircuit& circuit) {
  std::vector<uint64_t> described(circuit.inputs.size());
  for (std::size_t slot = 0; slot < circuit.inputs.size(); ++slot) {
    const CircuitInput& input = circuit.inputs[slot];
    described[slot] = input.is_leaf() ? uint64_t{input.index} : (uint64_t{1} << 32 | g.edge(input.index).child);
  }
  StructureKey key;
  key.reserve(circuit.products.size());
  for (const AlgebraicCircuit::Product& product : circuit.products) {
    std::vector<uint64_t> p;
    p.reserve(product.size());
    for (std::size_t slot : product) p.push_back(described[slot]);
    std::sort(p.begin(), p.end());
    key.push_back(std::move(p));
  }
  std::sort(key.begin(), key.end());
  return key;
}

}  // namespace

template <class S>
void merge_equal_nodes(ReactiveCircuit<S>& c) {
  CircuitGraph& g = c.structure;
  const std::vector<uint32_t> order = c.topological_order();
  std::unordered_map<StructureKey, uint32_t, StructureKeyHash> canonical;
  canonical.reserve(order.size());
  bool merged = false;
  std::vector<uint32_t> parents_edges;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const uint32_t d = *it;
    auto [entry, added] = canonical.try_emplace(structure_key(g, g.circuit(d)), d);
    if (added) continue;
    const uint32_t k = entry->second;
    parents_edges.assign(g.incoming(d).begin(), g.incoming(d).end());
    for (uint32_t e : parents_edges) c.redirect_edge(e, k);
    for (auto& [name, node] : c.target_nodes) {
      if (node == d) node = k;
    }
    if (c.pending.erase(d) != 0) c.pending.insert(k);
    g.remove_node(d);
    merged = true;
  }
  if (merged) c.level_schedule.reset();
}

#define VEMRA_FACTORING(S)                                      \
  template void factor_node<S>(ReactiveCircuit<S>&, uint32_t); \
  template void factor_all<S>(ReactiveCircuit<S>&);            \
  template void merge_equal_nodes<S>(ReactiveCircuit<S>&);
VEMRA_FACTORING(LogProb)
VEMRA_FACTORING(MaxProduct)
VEMRA_FACTORING(Fuzzy)
VEMRA_FACTORING(Boolean)
VEMRA_FACTORING(ProbGradient)
VEMRA_FACTORING(CriticalExplanation)
#undef VEMRA_FACTORING

}  // namespace vemra
