#include "circuit/factoring.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "circuit/errors.h"

namespace vemra {

namespace {

// One product group of factor_node: the products (ascending) that share one
// set of leaves and read exactly one memory input each.
struct ProductGroup {
  std::vector<std::size_t> products;
};

uint64_t mix(uint64_t v) {
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdull;
  v ^= v >> 33;
  v *= 0xc4ceb9fe1a85ec53ull;
  return v ^ (v >> 33);
}

// The number of memory inputs of a product; each leaf input's leaf goes to on_leaf.
template <class OnLeaf>
std::size_t count_memories(const AlgebraicCircuit& circuit, ProductView product, OnLeaf&& on_leaf) {
  std::size_t memories = 0;
  for (std::size_t slot : product) {
    const CircuitInput& input = circuit.inputs[slot];
    if (input.is_memory()) {
      ++memories;
    } else {
      on_leaf(input.index);
    }
  }
  return memories;
}

// False when no two products that read exactly one memory input have the
// same leaves, so that factor_node has no group to form: a hash of each such
// product's leaves, compared after sorting, without building the groups.
bool may_have_group(const AlgebraicCircuit& circuit, std::vector<uint64_t>& hashes) {
  hashes.clear();
  for (const ProductView product : circuit.products) {
    uint64_t h = 0;
    if (count_memories(circuit, product, [&h](uint32_t leaf) { h += mix(leaf); }) == 1) hashes.push_back(h);
  }
  std::sort(hashes.begin(), hashes.end());
  return std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end();
}

}  // namespace

template <class S>
void factor_node(ReactiveCircuit<S>& c, uint32_t x) {
  CircuitGraph& g = c.structure;
  std::vector<ProductGroup> kept;
  {
    const AlgebraicCircuit& circuit = std::as_const(g).circuit(x);
    if (g.nodes[x].factored) return;  // unchanged since it had no group
    // Most nodes have fewer than two products that read one child: no group
    // can form, and nothing needs to be built.
    thread_local std::vector<uint64_t> hashes;
    if (circuit.memory_slots.size() < 2 || !may_have_group(circuit, hashes)) {
      g.nodes[x].factored = true;
      return;
    }
    std::map<std::vector<uint32_t>, ProductGroup> groups;
    std::vector<uint32_t> leaves;
    for (std::size_t p = 0; p < circuit.products.size(); ++p) {
      const ProductView product = circuit.products[p];
      if (product.empty()) continue;
      leaves.clear();
      if (count_memories(circuit, product, [&leaves](uint32_t leaf) { leaves.push_back(leaf); }) != 1) continue;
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
      for (const ProductView q : source.products) {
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
    circuit.products.replace_slot(first, old_slot, new_slot);

    removed_products.insert(removed_products.end(), group.products.begin() + 1, group.products.end());
    removed_edges.insert(removed_edges.end(), noted.begin(), noted.end());
    new_nodes.push_back(n);
  }

  {
    // All at once: one pass over X's products rather than one per edge.
    AlgebraicCircuit& circuit = g.circuit(x);
    std::vector<std::size_t> slots;
    slots.reserve(removed_edges.size());
    for (uint32_t e : removed_edges) slots.push_back(circuit.memory_slots.at(e));
    circuit.remove_slots(std::move(slots));
  }
  for (uint32_t e : removed_edges) {
    const uint32_t child = g.edge(e).child;
    g.remove_edge(e);
    if (g.incoming(child).empty() && !has_target_name(c, child)) {
      c.pending.erase(child);
      g.remove_node(child);
    }
  }
  {
    std::sort(removed_products.begin(), removed_products.end());
    std::size_t next_removed = 0;
    g.circuit(x).products.erase_if([&](std::size_t p, ProductView) {
      if (next_removed == removed_products.size() || removed_products[next_removed] != p) return false;
      ++next_removed;
      return true;
    });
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
// each product as its sorted inputs, the products sorted; flattened with a
// length before each product so that equal keys mean equal structures.
using StructureKey = std::vector<uint64_t>;

// Scratch reused from node to node.
struct KeyScratch {
  std::vector<uint64_t> described;  // by slot
  std::vector<uint64_t> flat;       // the products' sorted inputs, one after another
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // (start, length) in flat
};

void describe_inputs(const CircuitGraph& g, const AlgebraicCircuit& circuit, KeyScratch& s) {
  s.described.resize(circuit.inputs.size());
  for (std::size_t slot = 0; slot < circuit.inputs.size(); ++slot) {
    const CircuitInput& input = circuit.inputs[slot];
    s.described[slot] = input.is_leaf() ? uint64_t{input.index} : (uint64_t{1} << 32 | g.edge(input.index).child);
  }
}

// A hash of what structure_key holds that needs no sorting: sums, so the
// order of the products and of the inputs within one does not count. Equal
// keys give equal hashes.
uint64_t structure_hash(const CircuitGraph& g, const AlgebraicCircuit& circuit, KeyScratch& s) {
  describe_inputs(g, circuit, s);
  uint64_t hash = mix(circuit.products.size());
  for (const ProductView product : circuit.products) {
    uint64_t h = product.size();
    for (std::size_t slot : product) h += mix(s.described[slot]);
    hash += mix(h);
  }
  return hash;
}

StructureKey structure_key(const CircuitGraph& g, const AlgebraicCircuit& circuit, KeyScratch& s) {
  describe_inputs(g, circuit, s);
  s.flat.clear();
  s.spans.clear();
  for (const ProductView product : circuit.products) {
    const std::size_t start = s.flat.size();
    for (std::size_t slot : product) s.flat.push_back(s.described[slot]);
    std::sort(s.flat.begin() + static_cast<std::ptrdiff_t>(start), s.flat.end());
    s.spans.emplace_back(start, product.size());
  }
  const uint64_t* flat = s.flat.data();
  std::sort(s.spans.begin(), s.spans.end(), [flat](const auto& a, const auto& b) {
    return std::lexicographical_compare(flat + a.first, flat + a.first + a.second, flat + b.first,
                                        flat + b.first + b.second);
  });
  StructureKey key;
  key.reserve(1 + s.spans.size() + s.flat.size());
  key.push_back(s.spans.size());
  for (const auto& [start, length] : s.spans) {
    key.push_back(length);
    key.insert(key.end(), flat + start, flat + start + length);
  }
  return key;
}

}  // namespace

template <class S>
void merge_equal_nodes(ReactiveCircuit<S>& c) {
  CircuitGraph& g = c.structure;
  const CircuitGraph& read = g;  // reading a circuit keeps what its slot learnt of it
  const std::vector<uint32_t> order = c.topological_order();
  // The nodes kept, by structure hash; a node's full key is built only when
  // another node has its hash. A kept node's key cannot change during the
  // walk: its children came before it and only parents still to come are
  // redirected.
  struct Kept {
    uint32_t node;
    std::optional<StructureKey> key;
  };
  std::unordered_map<uint64_t, std::vector<Kept>> canonical;
  canonical.reserve(order.size());
  TargetIndex names(c.target_nodes);
  KeyScratch scratch;
  bool merged = false;
  std::vector<uint32_t> parents_edges;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const uint32_t d = *it;
    NodeSlot& slot = g.nodes[d];
    if (!slot.hashed) {
      slot.structure_hash = structure_hash(g, read.circuit(d), scratch);
      slot.hashed = true;
    }
    std::vector<Kept>& same_hash = canonical[slot.structure_hash];
    std::optional<uint32_t> equal;
    if (!same_hash.empty()) {
      StructureKey key = structure_key(g, read.circuit(d), scratch);
      for (Kept& kept : same_hash) {
        if (!kept.key) kept.key = structure_key(g, read.circuit(kept.node), scratch);
        if (*kept.key == key) {
          equal = kept.node;
          break;
        }
      }
      if (!equal) same_hash.push_back({d, std::move(key)});
    } else {
      same_hash.push_back({d, std::nullopt});
    }
    if (!equal) continue;
    const uint32_t k = *equal;
    parents_edges.assign(g.incoming(d).begin(), g.incoming(d).end());
    for (uint32_t e : parents_edges) c.redirect_edge(e, k);
    names.move(d, k);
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
