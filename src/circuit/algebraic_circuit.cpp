/*
 * Implements AlgebraicCircuit's editing: mapping leaf and edge indices to slots, adding products,
 * removing inputs, and building sub-circuits from chosen products. A slot appears in three places
 * that must agree: `inputs`, the leaf or memory map, and the slot lists in `products`. Every
 * removal therefore rewrites all three through one SlotRenumbering. select_products and
 * split_by_leaf share select_from, which copies only the used inputs into a fresh circuit of the
 * same width.
 */
#include "circuit/algebraic_circuit.h"

#include <algorithm>
#include <limits>

namespace vemra {

namespace {

std::size_t slot_in(std::unordered_map<uint32_t, std::size_t>& slots, std::vector<CircuitInput>& inputs,
                    CircuitInput input) {
  // The key is the bare index. Leaves and edges are kept apart only because each kind uses its own
  // map.
  auto found = slots.find(input.index);
  if (found != slots.end()) return found->second;
  if (inputs.size() > kMaxSlot) throw InternalError("An algebraic circuit cannot hold more than 2^32 inputs");
  // A new input is appended, so its slot is the input count before the push.
  slots.emplace(input.index, inputs.size());
  inputs.push_back(input);
  return inputs.size() - 1;
}

// A circuit of the `count` products that product(i) gives (ranges of slots
// of `source`), its inputs renumbered by their rank among the slots used.
template <class ProductAt>
std::optional<AlgebraicCircuit> select_from(const AlgebraicCircuit& source, std::size_t count, ProductAt&& product) {
  // An empty selection gives no circuit rather than an empty one.
  if (count == 0) return std::nullopt;
  constexpr uint32_t kUnused = UINT32_MAX;
  std::vector<uint32_t> rank(source.inputs.size(), kUnused);
  std::size_t slots = 0;
  std::size_t used = 0;
  // First pass: marks each used slot (rank 0 serves as a marker) and counts the distinct slots and
  // the total slot occurrences used for the reservations. A slot past `inputs` throws before
  // anything is built.
  for (std::size_t i = 0; i < count; ++i) {
    for (const std::size_t slot : product(i)) {
      if (slot >= rank.size()) throw InternalError(fmt::format("select_products: slot {} has no input", slot));
      used += rank[slot] == kUnused ? 1 : 0;
      rank[slot] = 0;
      ++slots;
    }
  }
  AlgebraicCircuit out(source.value_size);
  out.inputs.reserve(used);
  // Ranks are handed out in ascending order of old slot, so the relative order is kept. For
  // example, used slots {1, 4} of 5 become 0 and 1.
  for (std::size_t slot = 0; slot < rank.size(); ++slot) {
    if (rank[slot] == kUnused) continue;
    rank[slot] = static_cast<uint32_t>(out.inputs.size());
    const CircuitInput input = source.inputs[slot];
    (input.is_leaf() ? out.leaf_slots : out.memory_slots)[input.index] = out.inputs.size();
    out.inputs.push_back(input);
  }
  out.products.reserve_more(count, slots);
  // product(i) is called a second time here and must yield the same slots as in the first pass.
  // Ascending old slots map to ascending ranks.
  for (std::size_t i = 0; i < count; ++i) {
    for (const std::size_t slot : product(i)) out.products.open_slot(rank[slot]);
    out.products.close();
  }
  return out;
}

}  // namespace

void throw_leaf_out_of_range(uint32_t leaf, std::size_t leaves) {
  throw InternalError(fmt::format("Leaf {} is out of range: the circuit has {} leaves", leaf, leaves));
}

void throw_edge_not_live(uint32_t edge) {
  throw InternalError(fmt::format("ReactiveCircuit memory edge {} is not live", edge));
}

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

std::size_t AlgebraicCircuit::add_product(const Product& slots) {
  products.add_sorted(slots);
  return products.size() - 1;
}

void AlgebraicCircuit::add_leaf_products(FlatProducts leaf_products) {
  // A formula names its few leaves over and over: each leaf's slot is looked
  // up (or made) once and kept by leaf index.
  constexpr uint32_t kUnknown = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> slot_of_leaf;
  auto slot_for = [&](uint32_t leaf) {
    // Widening to size_t before adding 1 keeps leaf UINT32_MAX from wrapping the new size to 0.
    if (leaf >= slot_of_leaf.size()) [[unlikely]] slot_of_leaf.resize(std::size_t{leaf} + 1, kUnknown);
    uint32_t& slot = slot_of_leaf[leaf];
    if (slot == kUnknown) [[unlikely]] slot = stored_slot(leaf_slot(leaf));
    return slot;
  };
  if (!products.empty()) {
    products.reserve_more(leaf_products.size(), leaf_products.item_count());
    for (std::size_t p = 0; p < leaf_products.size(); ++p) {
      // If making a slot throws, the half-built product is discarded, so no open product stays in
      // the list.
      try {
        for (uint32_t leaf : leaf_products[p]) products.open_slot(slot_for(leaf));
      } catch (...) {
        products.discard_open();
        throw;
      }
      products.close_sorted();
    }
    return;
  }
  // The first formula of a node: its storage becomes the node's, each leaf
  // index turned into its slot in place (a product only ever shrinks, so
  // writing never overtakes reading).
  auto [items, ends] = std::move(leaf_products).release();
  std::size_t read = 0;
  std::size_t write = 0;
  // For example, ends {3, 5} with leaves {7, 7, 2, 2, 9}: the first product sorts down to 2 slots,
  // so its end becomes 2. The second product is then written from 2 while it is read from 3.
  for (std::size_t& end : ends) {
    const std::size_t start = write;
    for (; read < end; ++read) items[write++] = slot_for(items[read]);
    write = static_cast<std::size_t>(sort_unique_slots(items.data() + start, items.data() + write) - items.data());
    end = write;
  }
  // Drops the tail freed by the shrinking.
  items.resize(write);
  products.adopt(std::move(items), std::move(ends));
}

void AlgebraicCircuit::add_slot_to_product(std::size_t product, std::size_t slot) {
  products.insert_slot(product, slot);
}

void AlgebraicCircuit::remove_slot(std::size_t slot) { remove_sorted_slots(std::span(&slot, 1)); }

void AlgebraicCircuit::remove_slots(std::vector<std::size_t> slots) {
  // Sorted and de-duplicated because remove_sorted_slots needs ascending, distinct slots. Taken by
  // value, so the caller's vector is not touched.
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  remove_sorted_slots(slots);
}

void AlgebraicCircuit::remove_sorted_slots(std::span<const std::size_t> slots) {
  if (slots.empty()) return;
  // The slots are ascending, so checking the last one covers them all.
  if (slots.back() >= inputs.size()) throw InternalError(fmt::format("remove_slot: slot {} has no input", slots.back()));
  // Map entries are erased first, so the renumbering below only meets slots that survive.
  for (std::size_t slot : slots) {
    const CircuitInput removed = inputs[slot];
    (removed.is_leaf() ? leaf_slots : memory_slots).erase(removed.index);
  }
  remove_unmapped_slots(slots);
}

void AlgebraicCircuit::remove_unmapped_slots(std::span<const std::size_t> slots) {
  if (slots.empty()) return;
  if (slots.back() >= inputs.size()) throw InternalError(fmt::format("remove_slot: slot {} has no input", slots.back()));
  std::size_t next = 0;
  std::size_t write = 0;
  // Compacts in one pass. For example, 5 inputs with {1, 3} removed keep the old inputs 0, 2 and 4
  // at slots 0, 1 and 2.
  for (std::size_t read = 0; read < inputs.size(); ++read) {
    if (next < slots.size() && slots[next] == read) {
      ++next;
      continue;
    }
    inputs[write++] = inputs[read];
  }
  inputs.resize(write);
  // The same renumbering is applied to the products and to both maps, keeping the three in
  // agreement.
  const SlotRenumbering renumbered(slots);
  products.remove_slots(renumbered);
  for (auto* map : {&leaf_slots, &memory_slots}) {
    for (auto& [key, s] : *map) s = renumbered(s);
  }
}

void AlgebraicCircuit::remove_slot_and_prune(std::size_t slot) {
  remove_slot(slot);
  products.erase_empty();
}

std::vector<std::size_t> AlgebraicCircuit::products_with_slot(std::size_t slot) const {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < products.size(); ++i) {
    const ProductView product = products[i];
    // The binary search depends on each product's slots being ascending.
    if (std::binary_search(product.begin(), product.end(), slot)) found.push_back(i);
  }
  return found;
}

std::optional<AlgebraicCircuit> AlgebraicCircuit::select_products(std::span<const Product> selected) const {
  return select_from(*this, selected.size(), [&](std::size_t i) -> const Product& { return selected[i]; });
}

std::pair<std::optional<AlgebraicCircuit>, std::optional<AlgebraicCircuit>> AlgebraicCircuit::split_by_leaf(
    uint32_t leaf) const {
  auto found = leaf_slots.find(leaf);
  // A leaf with no slot gives none on both sides, even when the circuit has products.
  if (found == leaf_slots.end()) return {std::nullopt, std::nullopt};
  const std::size_t slot = found->second;
  std::vector<std::size_t> in_scope, rest;
  for (std::size_t p = 0; p < products.size(); ++p) {
    const ProductView product = products[p];
    (std::binary_search(product.begin(), product.end(), slot) ? in_scope : rest).push_back(p);
  }
  const auto select = [this](const std::vector<std::size_t>& chosen) {
    return select_from(*this, chosen.size(), [&](std::size_t i) { return products[chosen[i]]; });
  };
  // Each side goes through select_from, so an empty side is none and each side holds only the
  // inputs its products use.
  return {select(in_scope), select(rest)};
}

}  // namespace vemra
