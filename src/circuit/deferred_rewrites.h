#pragma once
// The rewrites a lift makes in the parents of the nodes it replaces, kept
// cheap for parents of many products. Within one move a parent's removed
// memory inputs and products stay where they are, marked, and are dropped
// once at the end (finish): slots keep their numbers meanwhile, and the
// product that reads a memory slot is looked up in an index built on the
// parent's first rewrite, instead of scanning and renumbering the parent per
// child.
//
// The result is the one that removing each input and product at once would
// give: meanwhile inputs and products are only appended, so a slot's final
// number is its rank among the inputs kept, as after each removal in turn,
// and the products kept keep their order.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "circuit/circuit_graph.h"

namespace vemra {

class DeferredRewrites {
 public:
  explicit DeferredRewrites(CircuitGraph& graph) : graph_(graph) {}
  DeferredRewrites(const DeferredRewrites&) = delete;
  DeferredRewrites& operator=(const DeferredRewrites&) = delete;

  // The first product of `node` that holds memory slot `slot`; the circuit
  // invariant makes it the only one. InternalError when none does.
  std::size_t reader(uint32_t node, std::size_t slot);
  // Product `product` of `node` now reads memory slot `slot`.
  void note_reader(uint32_t node, std::size_t slot, std::size_t product);
  // Input `slot` of `node` goes: its memory_slots entry at once, the input
  // itself and its place in products at finish.
  void remove_input(uint32_t node, std::size_t slot);
  // Product `product` of `node` goes at finish; the others keep their order.
  void remove_product(uint32_t node, std::size_t product);
  // Drops what was marked, node by node. Every node touched must be live.
  void finish();

 private:
  struct Edits {
    std::vector<std::size_t> reader_of;  // by slot: the product reading it, or kNoReader
    std::vector<std::size_t> removed_inputs;
    std::vector<std::size_t> removed_products;
  };
  static constexpr std::size_t kNoReader = SIZE_MAX;
  Edits& edits_of(uint32_t node);

  CircuitGraph& graph_;
  std::unordered_map<uint32_t, Edits> edits_;
  std::vector<uint32_t> touched_;  // in order of first touch
};

}  // namespace vemra
