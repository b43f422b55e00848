#include "circuit/algebraic_circuit.h"

#include <algorithm>

namespace vemra {

namespace {

std::size_t slot_in(std::unordered_map<uint32_t, std::size_t>& slots, std::vector<CircuitInput>& inputs,
                    CircuitInput input) {
  auto [it, added] = slots.try_emplace(input.index, inputs.size());
  if (added) inputs.push_back(input);
  return it->second;
}

void sort_unique(AlgebraicCircuit::Product& slots) {
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
}

}  // namespace

void throw_input_length(const CircuitInput& input, std::size_t length, std::size_t width) {
  throw InternalError(fmt::format("{} {} holds {} value(s), which a circuit of width {} cannot read",
                                  input.is_leaf() ? "Leaf" : "Memory edge", input.index, length, width));
}

std::size_t AlgebraicCircuit::leaf_slot(uint32_t leaf) { return slot_in(leaf_slots, inputs, LeafInput(leaf)); }

std::size_t AlgebraicCircuit::memory_slot(uint32_t edge) {
  return slot_in(memory_slots, inputs, MemoryInput(edge));
}

void AlgebraicCircuit::replace_memory(std::size_t slot, uint32_t old_edge, uint32_t new_edge) {
  inputs[slot] = MemoryInput(new_edge);
  memory_slots.erase(old_edge);
  memory_slots[new_edge] = slot;
}

std::size_t AlgebraicCircuit::add_product(Product slots) {
  sort_unique(slots);
  products.push_back(std::move(slots));
  return products.size() - 1;
}

void AlgebraicCircuit::add_leaf_products(const FlatProducts& leaf_products) {
  for (std::size_t p = 0; p < leaf_products.size(); ++p) {
    const std::span<const uint32_t> leaves = leaf_products[p];
    Product slots;
    slots.reserve(leaves.size());
    for (uint32_t leaf : leaves) slots.push_back(leaf_slot(leaf));
    add_product(std::move(slots));
  }
}

void AlgebraicCircuit::add_slot_to_product(std::size_t product, std::size_t slot) {
  Product& p = products[product];
  auto at = std::lower_bound(p.begin(), p.end(), slot);
  if (at == p.end() || *at != slot) p.insert(at, slot);
}

void AlgebraicCircuit::remove_slot(std::size_t slot) {
  const CircuitInput removed = inputs[slot];
  (removed.is_leaf() ? leaf_slots : memory_slots).erase(removed.index);
  inputs.erase(inputs.begin() + static_cast<std::ptrdiff_t>(slot));
  for (Product& p : products) {
    auto at = std::lower_bound(p.begin(), p.end(), slot);
    if (at != p.end() && *at == slot) at = p.erase(at);
    for (; at != p.end(); ++at) --*at;
  }
  for (auto* slots : {&leaf_slots, &memory_slots}) {
    for (auto& [key, s] : *slots) {
      if (s > slot) --s;
    }
  }
}

void AlgebraicCircuit::remove_slot_and_prune(std::size_t slot) {
  remove_slot(slot);
  std::erase_if(products, [](const Product& p) { return p.empty(); });
}

std::vector<std::size_t> AlgebraicCircuit::products_with_slot(std::size_t slot) const {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < products.size(); ++i) {
    if (std::binary_search(products[i].begin(), products[i].end(), slot)) found.push_back(i);
  }
  return found;
}

std::optional<AlgebraicCircuit> AlgebraicCircuit::select_products(std::span<const Product> selected) const {
  if (selected.empty()) return std::nullopt;
  Product used;
  for (const Product& p : selected) used.insert(used.end(), p.begin(), p.end());
  sort_unique(used);

  AlgebraicCircuit out(value_size);
  out.inputs.reserve(used.size());
  for (std::size_t rank = 0; rank < used.size(); ++rank) {
    const CircuitInput input = inputs[used[rank]];
    out.inputs.push_back(input);
    (input.is_leaf() ? out.leaf_slots : out.memory_slots)[input.index] = rank;
  }
  out.products.reserve(selected.size());
  for (const Product& p : selected) {
    Product renumbered;
    renumbered.reserve(p.size());
    for (std::size_t slot : p) {
      renumbered.push_back(static_cast<std::size_t>(std::lower_bound(used.begin(), used.end(), slot) - used.begin()));
    }
    out.products.push_back(std::move(renumbered));
  }
  return out;
}

std::pair<std::optional<AlgebraicCircuit>, std::optional<AlgebraicCircuit>> AlgebraicCircuit::split_by_leaf(
    uint32_t leaf) const {
  auto found = leaf_slots.find(leaf);
  if (found == leaf_slots.end()) return {std::nullopt, std::nullopt};
  const std::size_t slot = found->second;
  std::vector<Product> in_scope, rest;
  for (const Product& p : products) {
    (std::binary_search(p.begin(), p.end(), slot) ? in_scope : rest).push_back(p);
  }
  return {select_products(in_scope), select_products(rest)};
}

}  // namespace vemra
