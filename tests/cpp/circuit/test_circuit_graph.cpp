/*
 * Unit tests for CircuitGraph, a graph kept in slot vectors. Nodes hold an AlgebraicCircuit plus
 * the heads of their outgoing and incoming edge lists. Edges hold parent, child, an optional
 * memory vector and links to their neighbours in both lists. Removing a node or edge leaves a
 * vacant slot that is chained into a free list and handed out again, last freed first. The tests
 * check slot reuse, the newest-first order of edge lists under removal (including a randomized
 * comparison against plain vectors), cascading edge removal when a node goes, refusal of edges to
 * dead nodes, and topological order with cycle detection.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "circuit/circuit_graph.h"
#include "circuit/errors.h"

namespace vemra {
namespace {

// Copies an edge list in iteration order, newest first.
std::vector<uint32_t> collect(CircuitGraph::EdgeRange range) { return {range.begin(), range.end()}; }

CircuitGraph graph_with_nodes(int n) {
  CircuitGraph g;
  for (int i = 0; i < n; ++i) g.add_node(AlgebraicCircuit(1));
  return g;
}

TEST(CircuitGraph, VacatedNodeSlotsAreReusedMostRecentFirst) {
  CircuitGraph g = graph_with_nodes(5);
  // remove_node returns the removed circuit, and nothing when the slot is vacant or out of range.
  ASSERT_TRUE(g.remove_node(0).has_value());
  ASSERT_TRUE(g.remove_node(3).has_value());
  EXPECT_EQ(g.node_count, 3u);
  // The chain: head 3, whose older neighbour is 0; 0's newer neighbour is 3.
  EXPECT_EQ(g.free_node, 3u);
  // Vacant node slots reuse first_out as the link to the older free slot and first_in as the link
  // to the newer one.
  EXPECT_EQ(g.nodes[3].first_out, 0u);
  EXPECT_EQ(g.nodes[3].first_in, kNoIndex);
  EXPECT_EQ(g.nodes[0].first_out, kNoIndex);
  EXPECT_EQ(g.nodes[0].first_in, 3u);

  // Slot 3 was freed last and is reused first; the free head moves to 0 and 0's newer link is
  // cleared.
  EXPECT_EQ(g.add_node(AlgebraicCircuit(1)), 3u);
  EXPECT_EQ(g.free_node, 0u);
  EXPECT_EQ(g.nodes[0].first_in, kNoIndex);
  EXPECT_EQ(g.add_node(AlgebraicCircuit(1)), 0u);
  EXPECT_EQ(g.free_node, kNoIndex);
  // With the free chain empty, a new slot is appended at index 5.
  EXPECT_EQ(g.add_node(AlgebraicCircuit(1)), 5u);
  EXPECT_EQ(g.nodes.size(), 6u);
  EXPECT_EQ(g.node_count, 6u);
}

TEST(CircuitGraph, EdgeListsAreNewestFirstAndKeepOrderOnRemoval) {
  CircuitGraph g = graph_with_nodes(4);
  // Each add_edge prepends to the parent's outgoing list and the child's incoming list.
  const uint32_t a = g.add_edge(0, 1, Vector{0.1});
  const uint32_t b = g.add_edge(0, 2, Vector{0.2});
  const uint32_t c = g.add_edge(0, 3, Vector{0.3});
  const uint32_t d = g.add_edge(2, 1, Vector{0.4});
  EXPECT_EQ(collect(g.outgoing(0)), (std::vector<uint32_t>{c, b, a}));
  EXPECT_EQ(collect(g.incoming(1)), (std::vector<uint32_t>{d, a}));

  // Removing b from the middle of node 0's list leaves c directly before a.
  ASSERT_TRUE(g.remove_edge(b).has_value());
  EXPECT_EQ(collect(g.outgoing(0)), (std::vector<uint32_t>{c, a}));
  EXPECT_TRUE(collect(g.incoming(2)).empty());
  EXPECT_EQ(g.edge_count, 3u);
  // A vacant edge slot: no ends, next_out links the free chain.
  EXPECT_FALSE(g.edges[b].memory.has_value());
  EXPECT_EQ(g.edges[b].parent, kNoIndex);
  EXPECT_EQ(g.edges[b].child, kNoIndex);
  EXPECT_EQ(g.edges[b].next_in, kNoIndex);

  // Edge a, freed after b, heads the free chain with next_out pointing to b, so the next two edges
  // reuse a and then b, and only the third appends slot 4.
  ASSERT_TRUE(g.remove_edge(a).has_value());
  EXPECT_EQ(g.edges[a].next_out, b);
  EXPECT_EQ(g.add_edge(3, 1, Vector{1.0}), a);
  EXPECT_EQ(g.add_edge(3, 2, Vector{1.0}), b);
  EXPECT_EQ(g.add_edge(1, 2, Vector{1.0}), 4u);
  // An out-of-range edge gives an empty result rather than an exception.
  EXPECT_FALSE(g.remove_edge(99).has_value());
}

TEST(CircuitGraph, RemovingANodeRemovesOutgoingEdgesNewestFirstThenIncoming) {
  CircuitGraph g = graph_with_nodes(4);
  const uint32_t in = g.add_edge(0, 1, Vector{1.0});
  const uint32_t out_old = g.add_edge(1, 2, Vector{2.0});
  const uint32_t out_new = g.add_edge(1, 3, Vector{3.0});
  g.add_edge(0, 3, Vector{4.0});

  // Removing node 1 also removes its three edges, leaving only the 0→3 edge.
  std::optional<AlgebraicCircuit> removed = g.remove_node(1);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->value_size, 1u);
  EXPECT_EQ(g.edge_count, 1u);
  // Freed in the order out_new, out_old, in: the last freed is handed out first.
  EXPECT_EQ(g.free_edge, in);
  EXPECT_EQ(g.add_edge(0, 2, Vector{}), in);
  EXPECT_EQ(g.add_edge(0, 2, Vector{}), out_old);
  EXPECT_EQ(g.add_edge(0, 2, Vector{}), out_new);
  EXPECT_TRUE(collect(g.incoming(2)).size() == 3);

  EXPECT_FALSE(g.remove_node(1).has_value());   // vacant
  EXPECT_FALSE(g.remove_node(77).has_value());  // out of range
  EXPECT_EQ(g.node_count, 3u);
  // Occupied slots are listed in ascending order, skipping vacant slot 1.
  EXPECT_EQ(g.live_nodes(), (std::vector<uint32_t>{0, 2, 3}));
}

// Edges removed from anywhere in long lists, against a plain model of each
// node's two lists: both lists keep their order, whichever end an edge sat
// at, and the newer-neighbour links always mirror the older-neighbour ones.
TEST(CircuitGraph, EdgeListsStayInOrderUnderRemovalsAnywhere) {
  constexpr uint32_t kNodes = 5;
  CircuitGraph g = graph_with_nodes(kNodes);
  // The model holds each node's edge ids newest first, as outgoing and incoming should yield them.
  std::vector<std::vector<uint32_t>> out(kNodes), in(kNodes);  // newest first
  std::mt19937 rng(3);
  // Besides the list order, walks each list to confirm each edge's prev_out or prev_in names the
  // edge listed just before it, with kNoIndex for the first.
  const auto check = [&] {
    for (uint32_t n = 0; n < kNodes; ++n) {
      ASSERT_EQ(collect(g.outgoing(n)), out[n]) << "outgoing of " << n;
      ASSERT_EQ(collect(g.incoming(n)), in[n]) << "incoming of " << n;
      uint32_t newer = kNoIndex;
      for (uint32_t e : out[n]) {
        ASSERT_EQ(g.edges[e].prev_out, newer) << "edge " << e;
        newer = e;
      }
      newer = kNoIndex;
      for (uint32_t e : in[n]) {
        ASSERT_EQ(g.edges[e].prev_in, newer) << "edge " << e;
        newer = e;
      }
    }
  };
  for (int step = 0; step < 400; ++step) {
    // About three steps in five add an edge, and every step does when the graph is empty, so a
    // removal always finds an edge.
    if (g.edge_count == 0 || rng() % 5 < 3) {
      const uint32_t parent = rng() % kNodes, child = rng() % kNodes;
      const uint32_t e = g.add_edge(parent, child, Vector{1.0});
      out[parent].insert(out[parent].begin(), e);
      in[child].insert(in[child].begin(), e);
    } else {
      // Starts at a random slot and probes forward with wraparound to the next live edge, which
      // exists because edge_count is not zero.
      uint32_t e = rng() % g.edges.size();
      while (!g.contains_edge(e)) e = (e + 1) % g.edges.size();
      // The slot is copied first because removal clears its parent and child, which the model
      // update needs.
      const EdgeSlot slot = g.edges[e];
      ASSERT_TRUE(g.remove_edge(e).has_value());
      std::erase(out[slot.parent], e);
      std::erase(in[slot.child], e);
    }
    check();
    // A failed ASSERT inside check only leaves the lambda, so the loop stops here on the first
    // fatal failure.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(CircuitGraph, EdgesNeedLiveEnds) {
  CircuitGraph g = graph_with_nodes(2);
  g.remove_node(1);
  // Neither a vacant node nor an index past the end is accepted as an end, and nothing is added.
  EXPECT_THROW(g.add_edge(0, 1, Vector{1.0}), InternalError);
  EXPECT_THROW(g.add_edge(5, 0, Vector{1.0}), InternalError);
  EXPECT_EQ(g.edge_count, 0u);
  // Accessors also throw for vacant node 1 and for edge 0, which was never created.
  EXPECT_THROW(g.circuit(1), InternalError);
  EXPECT_THROW(g.edge(0), InternalError);
}

TEST(CircuitGraph, TopologicalOrderPutsParentsFirstInDepthFirstOrder) {
  CircuitGraph g = graph_with_nodes(3);
  g.add_edge(0, 1, Vector{});
  g.add_edge(0, 2, Vector{});  // newer
  // Parent 0 comes first, and 2, reached through the newer edge, precedes 1.
  EXPECT_EQ(g.topological_order(), (std::vector<uint32_t>{0, 2, 1}));

  // A diamond below a second root, with a vacant slot in between.
  CircuitGraph d = graph_with_nodes(6);
  // Vacant slot 1 must be left out, so five of the six nodes appear.
  d.remove_node(1);
  d.add_edge(5, 2, Vector{});
  d.add_edge(5, 3, Vector{});
  d.add_edge(2, 4, Vector{});
  d.add_edge(3, 4, Vector{});
  d.add_edge(0, 4, Vector{});
  const std::vector<uint32_t> order = d.topological_order();
  ASSERT_EQ(order.size(), 5u);
  // Maps each node to its position in the order; every edge's parent must come before its child.
  std::vector<int> at(6, -1);
  for (size_t i = 0; i < order.size(); ++i) at[order[i]] = static_cast<int>(i);
  for (uint32_t e = 0; e < d.edges.size(); ++e) EXPECT_LT(at[d.edges[e].parent], at[d.edges[e].child]);
}

TEST(CircuitGraph, CyclesAndSelfLoopsAreNotADag) {
  CircuitGraph g = graph_with_nodes(3);
  g.add_edge(0, 1, Vector{});
  g.add_edge(1, 2, Vector{});
  // 2→1 closes the cycle 1→2→1.
  g.add_edge(2, 1, Vector{});
  try {
    g.topological_order();
    FAIL() << "a cycle was accepted";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "ReactiveCircuit should be a DAG");
  }

  CircuitGraph loop = graph_with_nodes(1);
  // A self-loop is a one-node cycle and is refused the same way.
  loop.add_edge(0, 0, Vector{});
  EXPECT_THROW(loop.topological_order(), InternalError);
}

}  // namespace
}  // namespace vemra
