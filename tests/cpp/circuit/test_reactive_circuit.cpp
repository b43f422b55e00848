/*
 * Checks the structural operations of ReactiveCircuit: adding target nodes from lists of leaf
 * products, listing the nodes that read a leaf in topological order, rejecting cycles, rebuilding
 * leaf dependents, redirecting an edge and copying a node together with its edges. Helpers from
 * reactive_testing add leaves, plain nodes and edges. update() builds level_schedule, and the
 * tests record which operations keep the schedule and which reset it, and that failing operations
 * leave the circuit as it was.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "circuit/reactive_circuit.h"
#include "circuit/reactive_testing.h"

namespace vemra {
namespace {

using testing::add_plain_node;
using testing::circuit_with_leaves;
using testing::link;
using Products = std::vector<AlgebraicCircuit::Product>;

TEST(ReactiveCircuit, NewCircuitIsEmpty) {
  ReactiveCircuit<LogProb> rc(3, 0.01);
  EXPECT_EQ(rc.structure.node_count, 0u);
  // kNoIndex here means no freed node index is waiting to be reused.
  EXPECT_EQ(rc.structure.free_node, kNoIndex);
  EXPECT_TRUE(rc.leafs.empty() && rc.pending.empty() && rc.target_nodes.empty() && rc.adapt_depths.empty());
  EXPECT_FALSE(rc.level_schedule.has_value());
  EXPECT_EQ(rc.value_size, 3u);
  EXPECT_EQ(rc.update_threshold, 0.01);
}

TEST(ReactiveCircuit, AddSumProductCreatesOrExtendsTheTargetNode) {
  auto rc = circuit_with_leaves<LogProb>({0.5, 0.5, 0.5});
  // Each inner list is one product of leaf indices. The first use of a name creates node 0, marks
  // it pending and adds it to the dependents of every leaf it reads.
  rc.add_sum_product({{0, 1}, {2}}, "/a");
  EXPECT_EQ(rc.target_nodes.at("/a"), 0u);
  EXPECT_EQ(rc.pending, NodeSet({0}));
  for (const auto& leaf : rc.leafs) EXPECT_EQ(leaf.dependents, (std::set<uint32_t>{0}));
  EXPECT_EQ(rc.structure.circuit(0).products, (Products{{0, 1}, {2}}));

  // A new name gets the next node, 1, and leaf 2 is now read by both nodes.
  rc.add_sum_product({{2}}, "/b");
  EXPECT_EQ(rc.target_nodes.at("/b"), 1u);
  EXPECT_EQ(rc.leafs[2].dependents, (std::set<uint32_t>{0, 1}));

  // An equal product is appended again; a repeated leaf counts once.
  rc.pending.clear();
  rc.add_sum_product({{1, 0, 1}}, "/a");
  EXPECT_EQ(rc.structure.circuit(0).products, (Products{{0, 1}, {2}, {0, 1}}));
  EXPECT_EQ(rc.pending, NodeSet({0}));
  // Extending /a adds no node.
  EXPECT_EQ(rc.structure.node_count, 2u);

  // An empty product list still creates a pending node, here of width 1.
  rc.add_sum_product({}, "/empty");
  const uint32_t empty = rc.target_nodes.at("/empty");
  EXPECT_TRUE(rc.structure.circuit(empty).products.empty());
  EXPECT_TRUE(rc.pending.contains(empty));
  EXPECT_EQ(rc.structure.circuit(empty).value_size, 1u);
}

// Leaf 2 in /b and leaf 7 in /a do not exist; both calls throw before any node, product, pending
// entry, dependent or schedule change.
TEST(ReactiveCircuit, AddSumProductChecksEveryLeafBeforeChangingAnything) {
  auto rc = circuit_with_leaves<Fuzzy>({0.5, 0.5});
  rc.add_sum_product({{0}}, "/a");
  rc.update();
  ASSERT_TRUE(rc.level_schedule.has_value());
  EXPECT_THROW(rc.add_sum_product({{1}, {0, 2}}, "/b"), InternalError);
  EXPECT_THROW(rc.add_sum_product({{1}, {7}}, "/a"), InternalError);
  EXPECT_EQ(rc.target_nodes.size(), 1u);
  EXPECT_EQ(rc.structure.node_count, 1u);
  EXPECT_EQ(rc.structure.circuit(0).products.size(), 1u);
  EXPECT_TRUE(rc.pending.empty());
  EXPECT_TRUE(rc.leafs[1].dependents.empty());
  EXPECT_TRUE(rc.level_schedule.has_value());
}

TEST(ReactiveCircuit, NodesWithLeafFollowTheTopologicalOrder) {
  auto rc = circuit_with_leaves<LogProb>({0.5, 0.5});
  const uint32_t n0 = add_plain_node(rc), n1 = add_plain_node(rc), n2 = add_plain_node(rc);
  link(rc, n0, n1);
  // Edges are listed newest first, so n2 is reached before n1.
  link(rc, n0, n2);  // newer: order 0, 2, 1
  for (uint32_t n : {n0, n1, n2}) rc.structure.circuit(n).add_leaf_products({{0}});
  EXPECT_EQ(rc.topological_order(), (std::vector<uint32_t>{0, 2, 1}));
  rc.update();
  ASSERT_TRUE(rc.level_schedule.has_value());
  // The flag gives the topological order when true and the reverse when false; a leaf nobody
  // reads, or one that does not exist, gives an empty list.
  EXPECT_EQ(rc.nodes_with_leaf(0, true), (std::vector<uint32_t>{0, 2, 1}));
  EXPECT_EQ(rc.nodes_with_leaf(0, false), (std::vector<uint32_t>{1, 2, 0}));
  EXPECT_TRUE(rc.nodes_with_leaf(1, true).empty());
  EXPECT_TRUE(rc.nodes_with_leaf(9, true).empty());
  EXPECT_TRUE(rc.level_schedule.has_value());  // listing keeps the schedule
}

// Nodes a and b link to each other. Listing throws with the DAG message, and update throws as
// well, keeping pending as it was and building no schedule.
TEST(ReactiveCircuit, ACycleFailsBeforeAnythingChanges) {
  auto rc = circuit_with_leaves<LogProb>({0.5});
  const uint32_t a = add_plain_node(rc), b = add_plain_node(rc);
  rc.structure.circuit(a).add_leaf_products({{0}});
  link(rc, a, b);
  link(rc, b, a);
  rc.pending.insert(a);
  try {
    rc.nodes_with_leaf(0, true);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "ReactiveCircuit should be a DAG");
  }
  EXPECT_THROW(rc.update(), InternalError);
  EXPECT_EQ(rc.pending, NodeSet({a}));  // nothing lost
  EXPECT_FALSE(rc.level_schedule.has_value());
}

// A leaf's dependents become every node that reads it plus all ancestors of those nodes, replacing
// whatever the set held before.
TEST(ReactiveCircuit, RebuildDependentsCollectsReadersAndAncestors) {
  auto rc = circuit_with_leaves<LogProb>({0.5, 0.5, 0.5});
  // Chain 0 -> 1 -> 2, node 2 reads leaf 0.
  const uint32_t n0 = add_plain_node(rc), n1 = add_plain_node(rc), n2 = add_plain_node(rc);
  link(rc, n0, n1);
  link(rc, n1, n2);
  rc.structure.circuit(n2).add_leaf_products({{0}});
  // Node 5 reads leaf 1 and has two root parents 3 and 4.
  const uint32_t r3 = add_plain_node(rc), r4 = add_plain_node(rc), n5 = add_plain_node(rc);
  link(rc, r3, n5);
  link(rc, r4, n5);
  rc.structure.circuit(n5).add_leaf_products({{1}});
  rc.leafs[2].dependents = {7, 8};  // stale entries vanish
  rc.update();
  rc.rebuild_dependents();
  EXPECT_EQ(rc.leafs[0].dependents, (std::set<uint32_t>{0, 1, 2}));
  EXPECT_EQ(rc.leafs[1].dependents, (std::set<uint32_t>{3, 4, 5}));
  EXPECT_TRUE(rc.leafs[2].dependents.empty());
  EXPECT_TRUE(rc.level_schedule.has_value());
}

// Edges 0 to 5 link p to its first six children, and edge 5's memory holds -1.5 at element 0.
TEST(ReactiveCircuit, RedirectEdgeTakesAFreshIndexAndFreesTheOldOne) {
  auto rc = circuit_with_leaves<LogProb>({0.5});
  const uint32_t p = add_plain_node(rc);
  std::vector<uint32_t> kids;
  for (int i = 0; i < 7; ++i) kids.push_back(add_plain_node(rc));
  for (int i = 0; i < 6; ++i) link(rc, p, kids[i]);
  rc.structure.edge(5).memory->set(0, -1.5);
  rc.update();
  ASSERT_EQ(rc.structure.edges.size(), 6u);
  const std::size_t slot = rc.structure.circuit(p).memory_slots.at(5);

  // Redirecting removes edge 5 and adds edge 6 from the same parent to the new child. The memory
  // value and the parent's input slot carry over, so the parent's products are unchanged, and the
  // schedule is reset.
  rc.redirect_edge(5, kids[6]);
  EXPECT_FALSE(rc.level_schedule.has_value());
  EXPECT_FALSE(rc.structure.contains_edge(5));
  const EdgeSlot& fresh = rc.structure.edge(6);
  EXPECT_EQ(fresh.parent, p);
  EXPECT_EQ(fresh.child, kids[6]);
  EXPECT_EQ((*fresh.memory)[0], -1.5);  // the parent keeps seeing the last value
  EXPECT_EQ(rc.structure.circuit(p).memory_slots.at(6), slot);
  EXPECT_FALSE(rc.structure.circuit(p).memory_slots.contains(5));
  EXPECT_EQ(rc.structure.circuit(p).inputs[slot], MemoryInput(6));
  // The old index is the next one handed out.
  EXPECT_EQ(link(rc, kids[0], kids[1]), 5u);
}

// add_node_with_edges gives the new node its own edge for every memory input it reads, to the same
// child and in the same slot, with memory storage shared with the old edge. The leaf slots and
// products are copied, the node is not marked pending, and the schedule is reset.
TEST(ReactiveCircuit, AddNodeWithEdgesCopiesTheEdgesItReads) {
  auto rc = circuit_with_leaves<LogProb>({0.5});
  const uint32_t p = add_plain_node(rc), c1 = add_plain_node(rc), c2 = add_plain_node(rc);
  const uint32_t e1 = link(rc, p, c1);
  const uint32_t e2 = link(rc, p, c2, 0);  // p's single product reads both
  rc.structure.circuit(p).add_leaf_products({{0}});
  rc.update();

  AlgebraicCircuit copy = rc.structure.circuit(p);
  const uint32_t n = rc.add_node_with_edges(copy);
  EXPECT_FALSE(rc.level_schedule.has_value());
  EXPECT_FALSE(rc.pending.contains(n));
  const AlgebraicCircuit& made = rc.structure.circuit(n);
  EXPECT_EQ(made.products, copy.products);
  for (uint32_t old_edge : {e1, e2}) {
    const std::size_t slot = copy.memory_slots.at(old_edge);
    const uint32_t own = made.inputs[slot].index;
    ASSERT_TRUE(made.inputs[slot].is_memory());
    EXPECT_NE(own, old_edge);
    EXPECT_EQ(made.memory_slots.at(own), slot);
    EXPECT_EQ(rc.structure.edge(own).parent, n);
    EXPECT_EQ(rc.structure.edge(own).child, rc.structure.edge(old_edge).child);
    EXPECT_TRUE(rc.structure.edge(own).memory->shares_storage_with(*rc.structure.edge(old_edge).memory));
  }
  EXPECT_EQ(made.leaf_slots, copy.leaf_slots);
  // The original node is untouched.
  EXPECT_EQ(rc.structure.circuit(p), copy);

  // A memory slot for edge 99, which does not exist, makes the copy throw.
  AlgebraicCircuit dangling(1);
  dangling.memory_slot(99);
  EXPECT_THROW(rc.add_node_with_edges(dangling), InternalError);
}

}  // namespace
}  // namespace vemra
