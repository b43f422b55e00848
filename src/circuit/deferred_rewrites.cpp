/*
 * Keeps one Edits record per node, created on first touch, with a slot-to-reader index and lists
 * of inputs and products marked for removal. reader and note_reader consult and extend the index,
 * while remove_input and remove_product only mark. finish applies the marks node by node in
 * first-touch order and clears every record, so one instance can serve the next move.
 */
#include "circuit/deferred_rewrites.h"

#include <algorithm>

#include <fmt/format.h>

#include "circuit/errors.h"

namespace vemra {

DeferredRewrites::Edits& DeferredRewrites::edits_of(uint32_t node) {
  // On first touch the node is recorded and the index is built from its current products; later
  // calls reuse that index.
  auto [at, added] = edits_.try_emplace(node);
  if (!added) return at->second;
  touched_.push_back(node);
  const AlgebraicCircuit& circuit = graph_.circuit(node);
  std::vector<std::size_t>& reader_of = at->second.reader_of;
  reader_of.assign(circuit.inputs.size(), kNoReader);
  for (std::size_t p = 0; p < circuit.products.size(); ++p) {
    for (const std::size_t slot : circuit.products[p]) {
      // Only memory inputs are indexed, and only the first product holding a slot: if products 3
      // and 7 both hold slot 2, the index stores 3.
      if (slot < reader_of.size() && reader_of[slot] == kNoReader && circuit.inputs[slot].is_memory()) {
        reader_of[slot] = p;
      }
    }
  }
  return at->second;
}

std::size_t DeferredRewrites::reader(uint32_t node, std::size_t slot) {
  const Edits& edits = edits_of(node);
  if (slot >= edits.reader_of.size() || edits.reader_of[slot] == kNoReader) {
    throw InternalError(fmt::format("lift_leaf: no product of node {} reads slot {}", node, slot));
  }
  return edits.reader_of[slot];
}

void DeferredRewrites::note_reader(uint32_t node, std::size_t slot, std::size_t product) {
  std::vector<std::size_t>& reader_of = edits_of(node).reader_of;
  // Slots appended after the index was built lie past its end, so the index grows with kNoReader
  // fillers; an existing reader is kept.
  if (slot >= reader_of.size()) reader_of.resize(slot + 1, kNoReader);
  if (reader_of[slot] == kNoReader) reader_of[slot] = product;
}

void DeferredRewrites::remove_input(uint32_t node, std::size_t slot) {
  Edits& edits = edits_of(node);
  AlgebraicCircuit& circuit = graph_.circuit(node);
  if (slot >= circuit.inputs.size()) throw InternalError(fmt::format("remove_slot: slot {} has no input", slot));
  const CircuitInput input = circuit.inputs[slot];
  (input.is_leaf() ? circuit.leaf_slots : circuit.memory_slots).erase(input.index);
  if (slot < edits.reader_of.size()) edits.reader_of[slot] = kNoReader;
  edits.removed_inputs.push_back(slot);
}

void DeferredRewrites::remove_product(uint32_t node, std::size_t product) {
  edits_of(node).removed_products.push_back(product);
}

void DeferredRewrites::finish() {
  for (const uint32_t node : touched_) {
    Edits& edits = edits_.at(node);
    AlgebraicCircuit& circuit = graph_.circuit(node);
    std::sort(edits.removed_products.begin(), edits.removed_products.end());
    std::size_t next = 0;
    // Sorted marks and a cursor that only moves forward test each product index once; a duplicate
    // mark leaves the cursor in place.
    circuit.products.erase_if([&](std::size_t p, ProductView) {
      while (next < edits.removed_products.size() && edits.removed_products[next] < p) ++next;
      return next < edits.removed_products.size() && edits.removed_products[next] == p;
    });
    // Their map entries went at once: an index freed meanwhile may name a new input now.
    std::sort(edits.removed_inputs.begin(), edits.removed_inputs.end());
    circuit.remove_unmapped_slots(edits.removed_inputs);
  }
  // Clearing both makes the next move build fresh indexes.
  edits_.clear();
  touched_.clear();
}

}  // namespace vemra
