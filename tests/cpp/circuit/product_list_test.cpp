/*
 * Holds ProductList, a flat store of products made of slot indices, against a plain
 * vector-of-vectors model kept sorted and free of repeats, through random edits applied to both.
 * Each edit goes to the list and to the model, and the two must still compare equal afterwards.
 * Further tests check that refused edits throw InternalError and leave the list as it was, and
 * that an open product stays invisible until it is closed. The last two check that
 * AlgebraicCircuit::remove_slots matches removing slots one at a time, and that sort_unique_slots
 * matches sort plus unique.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "circuit/algebraic_circuit.h"
#include "circuit/errors.h"
#include "circuit/product_list.h"

namespace vemra {
namespace {

using Product = std::vector<std::size_t>;
using Products = std::vector<Product>;

// The edits as they read product by product, to hold the flat list against.
namespace reference {

// Keeps the product sorted and without repeats: lower_bound finds the first slot not below `slot`,
// so inserting 3 into {1,4} gives {1,3,4}, and inserting 4 changes nothing.
void insert(Product& p, std::size_t slot) {
  auto at = std::lower_bound(p.begin(), p.end(), slot);
  if (at == p.end() || *at != slot) p.insert(at, slot);
}

// `from` must be in the product, since the erase is unchecked. If `to` is already there the
// product shrinks: {1,3} with 1 replaced by 3 becomes {3}.
void replace(Product& p, std::size_t from, std::size_t to) {
  p.erase(std::find(p.begin(), p.end(), from));
  insert(p, to);
}

// Besides dropping the slot, every higher slot moves down one so the numbering stays dense:
// removing 2 from {1,3,5} gives {1,2,4}.
void remove(Products& products, std::size_t slot) {
  for (Product& p : products) {
    std::erase(p, slot);
    for (std::size_t& s : p) s -= s > slot ? 1 : 0;
  }
}

}  // namespace reference

// The fixed seed makes a failing round repeat exactly. Products are built from slots below 12 but
// edited with slots below 14, so edits also reach slots that no product holds yet.
TEST(ProductList, EditsInOnePassMatchProductByProductEdits) {
  std::mt19937 rng(11);
  const auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int round = 0; round < 200; ++round) {
    Products expected;
    ProductList list;
    for (std::size_t p = 0, n = below(6); p < n; ++p) {
      Product slots;
      for (std::size_t k = 0, m = below(5); k < m; ++k) slots.push_back(below(12));
      // The slots go in unsorted and with repeats, and the model keeps their sorted, deduplicated
      // form, so add_sorted must agree with that.
      list.add_sorted(slots);
      std::sort(slots.begin(), slots.end());
      slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
      expected.push_back(slots);
    }
    ASSERT_EQ(list, expected);
    // Stops once no product is left, because below(0) would take a remainder by zero.
    for (int step = 0; step < 12 && !expected.empty(); ++step) {
      const std::size_t p = below(expected.size());
      const std::size_t slot = below(14);
      const std::size_t op = below(6);
      switch (op) {
        case 0:
          // insert_slot reports true exactly when the slot was absent from that product.
          EXPECT_EQ(list.insert_slot(p, slot),
                    !std::binary_search(expected[p].begin(), expected[p].end(), slot));
          reference::insert(expected[p], slot);
          break;
        case 1: {
          // Insertions come in ascending product order with at most one per product, the form the
          // refused-edits test shows insert_slots demands.
          std::vector<ProductList::Insertion> insertions;
          for (std::size_t q = 0; q < expected.size(); ++q) {
            if (below(2) == 0) continue;
            insertions.push_back({q, below(14)});
            reference::insert(expected[q], insertions.back().slot);
          }
          list.insert_slots(insertions);
          break;
        }
        case 2:
          list.insert_slot_everywhere(slot);
          for (Product& q : expected) reference::insert(q, slot);
          break;
        case 3: {
          // An empty product has no slot to replace, so this step goes on to the next one.
          if (expected[p].empty()) continue;
          const std::size_t from = expected[p][below(expected[p].size())];
          list.replace_slot(p, from, slot);
          reference::replace(expected[p], from, slot);
          break;
        }
        case 4: {
          // A few slots, or most of them (renumbered through a table).
          std::vector<std::size_t> removed;
          // Each of slots 0 to 13 is removed with chance one in four or three in four.
          const std::size_t in_four = below(2) == 0 ? 1 : 3;
          for (std::size_t s = 0; s < 14; ++s) {
            if (below(4) < in_four) removed.push_back(s);
          }
          list.remove_slots(removed);
          // The model removes the highest slot first, so each remaining entry of `removed` still
          // names its slot before renumbering.
          for (auto s = removed.rbegin(); s != removed.rend(); ++s) reference::remove(expected, *s);
          break;
        }
        case 5: {
          std::vector<bool> drop(expected.size());
          for (std::size_t q = 0; q < drop.size(); ++q) drop[q] = below(3) == 0;
          std::size_t calls = 0;
          // The callback must see products in order, each once, with its index from before any
          // erasing.
          list.erase_if([&](std::size_t q, ProductView view) {
            EXPECT_EQ(q, calls++);
            EXPECT_EQ(view, expected[q]);
            return drop[q];
          });
          Products kept;
          for (std::size_t q = 0; q < expected.size(); ++q) {
            if (!drop[q]) kept.push_back(expected[q]);
          }
          expected = kept;
          break;
        }
      }
      ASSERT_EQ(list, expected) << "round " << round << " step " << step << " op " << op;
    }
  }
}

TEST(ProductList, RefusedEditsChangeNothing) {
  // One past the largest 32-bit value; only the first two cases use it.
  const std::size_t too_big = std::size_t{UINT32_MAX} + 1;
  const Products start{{0, 2}, {}, {1}};
  struct Case {
    const char* label;
    void (*edit)(ProductList&, std::size_t);
  };
  const Case cases[] = {
      {"a slot beyond 32 bits", [](ProductList& l, std::size_t big) { l.add_sorted(Product{1, big}); }},
      {"inserting a slot beyond 32 bits", [](ProductList& l, std::size_t big) { l.insert_slot(1, big); }},
      {"insertions out of order",
       [](ProductList& l, std::size_t) { l.insert_slots(std::vector<ProductList::Insertion>{{2, 5}, {0, 5}}); }},
      {"two insertions into one product",
       [](ProductList& l, std::size_t) { l.insert_slots(std::vector<ProductList::Insertion>{{0, 5}, {0, 6}}); }},
      {"an insertion past the last product",
       [](ProductList& l, std::size_t) { l.insert_slots(std::vector<ProductList::Insertion>{{0, 5}, {3, 5}}); }},
      {"replacing a slot the product lacks", [](ProductList& l, std::size_t) { l.replace_slot(0, 1, 3); }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so one refused edit cannot leak into the next case.
    ProductList list = start;
    EXPECT_THROW(c.edit(list, too_big), InternalError) << c.label;
    EXPECT_EQ(list, start) << c.label;
  }
}

TEST(ProductList, AnOpenProductIsNotInTheListUntilClosed) {
  ProductList list = Products{{4}};
  // The repeated 3 collapses, and the open product {1,3} only joins the list at close_sorted.
  list.open_slot(3);
  list.open_slot(1);
  list.open_slot(3);
  EXPECT_EQ(list, (Products{{4}}));
  list.close_sorted();
  list.open_slot(7);
  list.discard_open();
  list.add_sorted(Product{});
  EXPECT_EQ(list, (Products{{4}, {1, 3}, {}}));
  EXPECT_EQ(list.slot_count(), 3u);
}

// Removing several inputs at once leaves the circuit that removing them one
// by one leaves: inputs, both maps and products.
TEST(AlgebraicCircuit, RemoveSlotsAtOnceEqualsOneByOne) {
  // Leaves 9, 4 and 7 take slots 0 to 2, and memory edges 3 and 5 take slots 3 and 4.
  AlgebraicCircuit one_by_one(2);
  for (uint32_t leaf : {9, 4, 7}) one_by_one.leaf_slot(leaf);
  for (uint32_t edge : {3, 5}) one_by_one.memory_slot(edge);
  one_by_one.products = Products{{0, 3}, {1, 2, 4}, {3}, {0, 1, 2, 3, 4}};
  AlgebraicCircuit at_once = one_by_one;

  // Removing 3 first leaves slot 1 still naming leaf 4.
  one_by_one.remove_slot(3);
  one_by_one.remove_slot(1);
  // The unsorted list with a repeat must act like the two removals above.
  at_once.remove_slots({3, 1, 3});
  EXPECT_EQ(at_once, one_by_one);
  EXPECT_EQ(at_once.products, (Products{{0}, {1, 2}, {}, {0, 1, 2}}));
  EXPECT_EQ(at_once.inputs, (std::vector<CircuitInput>{LeafInput(9), LeafInput(7), MemoryInput(5)}));
}

TEST(SortUniqueSlots, SortsAndDropsRepeatsWhateverTheSlots) {
  std::mt19937 rng(5);
  // The bounds and lengths cover a single possible value and empty and one-slot inputs.
  for (const uint32_t bound : {1u, 40u, 64u, 65u, 1000u}) {
    for (const std::size_t length : {0u, 1u, 18u, 33u, 200u}) {
      std::vector<uint32_t> slots(length);
      for (uint32_t& slot : slots) slot = std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng);
      std::vector<uint32_t> expected = slots;
      std::sort(expected.begin(), expected.end());
      expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
      // sort_unique_slots returns the end of the kept run, so the vector is cut to that length.
      slots.resize(static_cast<std::size_t>(sort_unique_slots(slots.data(), slots.data() + slots.size()) - slots.data()));
      EXPECT_EQ(slots, expected) << "slots below " << bound << ", " << length << " of them";
    }
  }
}

}  // namespace
}  // namespace vemra
