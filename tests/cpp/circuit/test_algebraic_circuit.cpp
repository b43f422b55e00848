/*
 * Unit tests for AlgebraicCircuit, a sum of products over numbered input slots. Each slot is
 * either a leaf input or a memory input keyed by an edge, and leaf_slots and memory_slots map
 * those keys back to slots. Circuits are built either through the slot and product methods or
 * directly with circuit_of. The tests check how adding, removing and selecting slots renumbers
 * inputs, products and maps, and how split_by_leaf partitions products. They also check how
 * evaluate combines inputs from a resolver under several semirings, including empty circuits,
 * empty products and inputs of the wrong length.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_map>
#include <vector>

#include "circuit/algebraic_circuit.h"
#include "circuit/value_testing.h"

namespace vemra {
namespace {

using Products = std::vector<AlgebraicCircuit::Product>;
using SlotMap = std::unordered_map<uint32_t, std::size_t>;

// A circuit with the given inputs (maps filled to match) and products.
AlgebraicCircuit circuit_of(std::vector<CircuitInput> inputs, Products products, std::size_t W = 1) {
  AlgebraicCircuit c(W);
  // Each input is registered through leaf_slot or memory_slot, which append in order, so input k
  // lands in slot k and both maps match the inputs.
  for (const CircuitInput& in : inputs) {
    if (in.is_leaf())
      c.leaf_slot(in.index);
    else
      c.memory_slot(in.index);
  }
  // Products are assigned directly, bypassing add_product, so they are kept exactly as written.
  c.products = std::move(products);
  return c;
}

TEST(AlgebraicCircuit, AddProductSortsAndDeduplicatesButKeepsEqualProducts) {
  AlgebraicCircuit c(1);
  // {3, 1, 3} is stored sorted with the repeated 3 dropped, as {1, 3}; an identical second product
  // still gets its own index 1 rather than being merged.
  EXPECT_EQ(c.add_product({3, 1, 3}), 0u);
  EXPECT_EQ(c.add_product({1, 3}), 1u);
  EXPECT_EQ(c.products, (Products{{1, 3}, {1, 3}}));
}

TEST(AlgebraicCircuit, LeafAndMemorySlotsAreFoundOrAppended) {
  AlgebraicCircuit c(1);
  // Leaves get slots on first sight (7 slot 0, 3 slot 1, 9 slot 2), so {7,3,7} and {3,9} become
  // slot lists {0,1} and {1,2}.
  c.add_leaf_products({{7, 3, 7}, {3, 9}});
  EXPECT_EQ(c.inputs, (std::vector<CircuitInput>{LeafInput(7), LeafInput(3), LeafInput(9)}));
  EXPECT_EQ(c.products, (Products{{0, 1}, {1, 2}}));
  EXPECT_EQ(c.leaf_slot(3), 1u);
  EXPECT_EQ(c.memory_slot(3), 3u);  // the same number as an edge is another input
  // A second lookup of edge 3 finds slot 3 again instead of appending, so the input count stays at
  // 4.
  EXPECT_EQ(c.memory_slot(3), 3u);
  EXPECT_EQ(c.inputs.size(), 4u);
  EXPECT_EQ(c.leaf_slots, (SlotMap{{7, 0}, {3, 1}, {9, 2}}));
  EXPECT_EQ(c.memory_slots, (SlotMap{{3, 3}}));

  // Afterwards slot 3 reads edge 12 and its map entry is rekeyed from 3 to 12, while the slot
  // number itself is unchanged.
  c.replace_memory(3, 3, 12);
  EXPECT_EQ(c.inputs[3], MemoryInput(12));
  EXPECT_EQ(c.memory_slots, (SlotMap{{12, 3}}));
}

TEST(AlgebraicCircuit, RemoveSlotRenumbersInputsProductsAndMaps) {
  AlgebraicCircuit c = circuit_of({LeafInput(5), MemoryInput(2), LeafInput(7)}, {{0, 1}, {1, 2}, {2}});
  // Slot 1 (edge 2) leaves every product and higher slots shift down by one: {0,1} becomes {0},
  // and {1,2} and {2} both become {1}, still kept as two products; leaf 7 maps to slot 1.
  c.remove_slot(1);
  EXPECT_EQ(c.inputs, (std::vector<CircuitInput>{LeafInput(5), LeafInput(7)}));
  EXPECT_EQ(c.products, (Products{{0}, {1}, {1}}));
  EXPECT_EQ(c.leaf_slots, (SlotMap{{5, 0}, {7, 1}}));
  EXPECT_TRUE(c.memory_slots.empty());

  AlgebraicCircuit p = circuit_of({LeafInput(1), LeafInput(2)}, {{0}, {0, 1}});
  // With pruning, {0} loses its only slot and is removed, while {0,1} becomes {0} after the shift,
  // leaving a single product.
  p.remove_slot_and_prune(0);
  EXPECT_EQ(p.products, (Products{{0}}));
}

TEST(AlgebraicCircuit, ProductsWithSlotAndAddSlotToProduct) {
  AlgebraicCircuit c = circuit_of({LeafInput(0), LeafInput(1), LeafInput(2), LeafInput(3)}, {{0, 2}, {1}, {2, 3}});
  // Gives the indices of the products that contain slot 2; a slot in no product, like 9, gives an
  // empty list.
  EXPECT_EQ(c.products_with_slot(2), (std::vector<std::size_t>{0, 2}));
  EXPECT_TRUE(c.products_with_slot(9).empty());
  // The product stays sorted and an already present slot is ignored: {1} with 3, 0 and 3 added
  // becomes {0, 1, 3}.
  c.add_slot_to_product(1, 3);
  c.add_slot_to_product(1, 0);
  c.add_slot_to_product(1, 3);
  EXPECT_EQ(c.products[1], (AlgebraicCircuit::Product{0, 1, 3}));
}

TEST(AlgebraicCircuit, SelectProductsKeepsOnlyTheInputsTheyUse) {
  AlgebraicCircuit c = circuit_of({LeafInput(10), MemoryInput(11), LeafInput(12), MemoryInput(13)}, {}, 3);
  const Products chosen{{1, 3}, {3}};
  // Only edges 11 and 13 are used, so just they survive, renumbered to slots 0 and 1, with {1,3}
  // rewritten to {0,1} and {3} to {1}; the width 3 carries over.
  std::optional<AlgebraicCircuit> s = c.select_products(chosen);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->inputs, (std::vector<CircuitInput>{MemoryInput(11), MemoryInput(13)}));
  EXPECT_EQ(s->products, (Products{{0, 1}, {1}}));
  EXPECT_EQ(s->memory_slots, (SlotMap{{11, 0}, {13, 1}}));
  EXPECT_TRUE(s->leaf_slots.empty());
  EXPECT_EQ(s->value_size, 3u);
  // An empty selection yields no circuit at all rather than an empty one.
  EXPECT_FALSE(c.select_products(Products{}).has_value());
}

TEST(AlgebraicCircuit, SplitByLeaf) {
  // Leaf 8 is an input that no product uses; leaf 5 is in every product.
  AlgebraicCircuit c = circuit_of({LeafInput(5), LeafInput(6), LeafInput(8)}, {{0, 1}, {0}});
  // A leaf that is not an input at all yields neither part.
  auto [none_in, none_rest] = c.split_by_leaf(42);
  EXPECT_FALSE(none_in || none_rest);

  // Leaf 5 is in every product, so all products go to the first part and there is no rest; the
  // unused leaf 8 is dropped from the inputs.
  auto [all_in, no_rest] = c.split_by_leaf(5);
  ASSERT_TRUE(all_in.has_value());
  EXPECT_FALSE(no_rest.has_value());
  EXPECT_EQ(all_in->products, (Products{{0, 1}, {0}}));
  EXPECT_EQ(all_in->inputs, (std::vector<CircuitInput>{LeafInput(5), LeafInput(6)}));

  // Leaf 8 is an input but in no product, so the first part is empty and the rest keeps every
  // product with only the used inputs 5 and 6.
  auto [unused_in, everything] = c.split_by_leaf(8);
  EXPECT_FALSE(unused_in.has_value());
  ASSERT_TRUE(everything.has_value());
  EXPECT_EQ(everything->products, c.products);
  EXPECT_EQ(everything->inputs.size(), 2u);

  // Leaf 6 splits the products: {0,1} goes to the first part and {0} to the rest, which keeps only
  // input 5.
  auto [with6, without6] = c.split_by_leaf(6);
  ASSERT_TRUE(with6 && without6);
  EXPECT_EQ(with6->products, (Products{{0, 1}}));
  EXPECT_EQ(without6->products, (Products{{0}}));
  EXPECT_EQ(without6->inputs, (std::vector<CircuitInput>{LeafInput(5)}));
}

// Inputs resolved from a table: leaf k -> leaves[k], edge e -> memories[e].
struct Table {
  std::vector<Vector> leaves;
  std::unordered_map<uint32_t, Vector> memories;
  int reads = 0;
  // Used as evaluate's resolver; reads counts the calls so tests can check how often inputs are
  // fetched, and at() throws on a key missing from the table.
  const Vector& operator()(const CircuitInput& in) {
    ++reads;
    return in.is_leaf() ? leaves.at(in.index) : memories.at(in.index);
  }
};

TEST(AlgebraicCircuit, EvaluatesASumOfProducts) {
  // 0.5 * 0.4 + 0.3 * 0.4 (edge 2 holds 0.3), in LogProb: ln 0.32.
  Table t{{Vector{std::log(0.5)}, Vector{std::log(0.4)}}, {{2, Vector{std::log(0.3)}}}};
  AlgebraicCircuit c = circuit_of({LeafInput(0), LeafInput(1), MemoryInput(2)}, {{0, 1}, {1, 2}});
  EXPECT_TRUE(testing::values_near(c.evaluate<LogProb>(t), Vector{std::log(0.32)}));
  EXPECT_EQ(t.reads, 3);  // each input resolved once

  // Fuzzy at width 2: max over products of min over inputs.
  Table f{{Vector{0.5, 0.9}, Vector{0.4, 0.1}}, {{2, Vector{0.3, 0.8}}}};
  AlgebraicCircuit w = circuit_of({LeafInput(0), LeafInput(1), MemoryInput(2)}, {{0, 1}, {1, 2}}, 2);
  // Per cell: cell 0 gives max(min(0.5,0.4), min(0.4,0.3)) = 0.4, and cell 1 gives
  // max(min(0.9,0.1), min(0.1,0.8)) = 0.1.
  EXPECT_TRUE(testing::values_near(w.evaluate<Fuzzy>(f), Vector{0.4, 0.1}));

  // LogProb broadcasts a length-1 input over the width.
  Table b{{Vector{std::log(0.5)}, Vector{std::log(0.25), std::log(1.0)}}, {}};
  AlgebraicCircuit bc = circuit_of({LeafInput(0), LeafInput(1)}, {{0, 1}}, 2);
  // The length-1 leaf scales each cell: 0.5 × 0.25 = 0.125 and 0.5 × 1.0 = 0.5.
  EXPECT_TRUE(testing::values_near(bc.evaluate<LogProb>(b), Vector{std::log(0.125), std::log(0.5)}));
}

TEST(AlgebraicCircuit, EmptyCircuitsAndEmptyProducts) {
  Table t{{Vector{std::log(0.5)}}, {}};
  // With no products the result is the semiring's zero in every cell, −inf in log space, and no
  // input is resolved, so reads stays 0.
  AlgebraicCircuit none = circuit_of({LeafInput(0)}, {}, 2);
  EXPECT_TRUE(testing::values_near(none.evaluate<LogProb>(t), Vector{-kInf, -kInf}));
  EXPECT_EQ(t.reads, 0);
  AlgebraicCircuit crit = circuit_of({}, {}, 4);
  EXPECT_TRUE(testing::values_near(crit.evaluate<CriticalExplanation>(t), Vector{-kInf, -kInf, -kInf, -kInf}));

  // A single empty product evaluates to the multiplicative unit: log value 0, and 1 under Boolean.
  AlgebraicCircuit one = circuit_of({}, {{}}, 1);
  EXPECT_TRUE(testing::values_near(one.evaluate<LogProb>(t), Vector{0.0}));  // probability 1
  EXPECT_TRUE(testing::values_near(one.evaluate<Boolean>(t), Vector{1.0}));
}

TEST(AlgebraicCircuit, InputsOfAWrongLengthAreRefusedNotRead) {
  // Fuzzy does not broadcast: a length-1 leaf in a width-3 circuit.
  Table t{{Vector{0.5}}, {}};
  AlgebraicCircuit c = circuit_of({LeafInput(0)}, {{0}}, 3);
  EXPECT_THROW(c.evaluate<Fuzzy>(t), InternalError);
  // ProbGradient reads at least W elements.
  AlgebraicCircuit g = circuit_of({LeafInput(0)}, {{0}}, 2);
  EXPECT_THROW(g.evaluate<ProbGradient>(t), InternalError);
}

}  // namespace
}  // namespace vemra
