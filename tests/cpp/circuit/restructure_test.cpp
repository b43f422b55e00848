#include "circuit/restructure.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "circuit/dot_text.h"
#include "circuit/factoring.h"
#include "restructure_testing.h"

namespace vemra {
namespace {

using namespace restructure_testing;
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(LiftLeaf, TargetOfLeafOnlyProductsMovesToNewRoot) {
  auto rc = lab_circuit<LogProb>();
  rc.add_sum_product({{L}, {L}}, "/t");
  rc.pending.clear();
  lift_leaf(rc, L, true);
  ASSERT_EQ(live(rc.structure), std::vector<uint32_t>{1});
  EXPECT_EQ(rc.target_nodes.at("/t"), 1u);
  EXPECT_EQ(formula(rc, 1), "L + L");
  EXPECT_TRUE(rc.pending.contains(1));
  EXPECT_EQ(rc.structure.edge_count, 0u);
  expect_invariants(rc);
}

TEST(LiftLeaf, SplitsTargetIntoRestAndInScopeNodes) {
  auto rc = lab_circuit<LogProb>();
  rc.add_sum_product({{L, a}, {b}}, "/t");
  rc.pending.clear();
  rc.level_schedule.emplace();
  lift_leaf(rc, L, true);

  // The new root reads the rest node first, then L times the in-scope node.
  EXPECT_FALSE(rc.level_schedule);
  ASSERT_EQ(live(rc.structure), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(rc.target_nodes.at("/t"), 1u);
  EXPECT_EQ(formula(rc, 1), "@2 + @3*L");
  EXPECT_EQ(formula(rc, 2), "b");
  EXPECT_EQ(formula(rc, 3), "a");
  EXPECT_EQ(rc.pending.sorted(), (std::vector<uint32_t>{1, 2, 3}));
  expect_invariants(rc);

  // The same circuit as DOT text: vacant node 0, new edges at the scalar zero.
  EXPECT_EQ(reactive_dot_text(rc),
            kReactiveDotHeader +
            "    1 [shape=\"box\" style=\"rounded\" label=\"/t\\nM1 + L\xC2\xB7M0\"];\n"
            "    2 [shape=\"box\" style=\"rounded\" label=\"b\"];\n"
            "    3 [shape=\"box\" style=\"rounded\" label=\"a\"];\n"
            "    1 -> 3 [label=\"M0=0.00\" decorate=\"true\"];\n"
            "    1 -> 2 [label=\"M1=0.00\" decorate=\"true\"];\n"
            "}\n");

  const TargetValues values = rc.update();
  EXPECT_NEAR(values.at("/t")[0], 0.5 * 0.25 + 0.75, 1e-12);
}

TEST(LiftLeaf, NodeWithoutParentOrNameGetsARoot) {
  auto rc = lab_circuit<Fuzzy>();
  const uint32_t n = add_node(rc, {{leaf(L), leaf(a)}});
  lift_leaf(rc, L, true);
  EXPECT_FALSE(rc.structure.contains_node(n));
  ASSERT_EQ(rc.structure.node_count, 2u);
  const uint32_t root = 1, in_scope = 2;
  EXPECT_EQ(formula(rc, root), "@2*L");
  EXPECT_EQ(formula(rc, in_scope), "a");
  EXPECT_EQ(parent_count(rc, root), 0u);
  expect_invariants(rc);
}

// A node can hold the leaf as an input that no product uses; lifting then
// keeps its products (as the rest node) and adds nothing with the leaf.
TEST(LiftLeaf, LeafInputWithoutProductKeepsTheValue) {
  auto rc = lab_circuit<LogProb>();
  rc.add_sum_product({{a}}, "/t");
  rc.structure.circuit(0).leaf_slot(L);
  rc.rebuild_dependents();
  const double expected = rc.full_update().at("/t")[0];
  lift_leaf(rc, L, true);
  expect_invariants(rc);
  const uint32_t root = rc.target_nodes.at("/t");
  const std::vector<uint32_t> kids = children_of(rc, root);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(formula(rc, root), "@" + std::to_string(kids[0]));
  EXPECT_EQ(formula(rc, kids[0]), "a");
  EXPECT_NEAR(rc.update().at("/t")[0], expected, 1e-12);
}

TEST(LiftLeaf, ParentReadingTheNodeTwiceRewritesNewestEdgeFirst) {
  auto rc = lab_circuit<LogProb>();
  const uint32_t n = add_node(rc, {{leaf(L), leaf(a)}});
  // Product 0 reads n through the older edge, product 1 through the newer one.
  const uint32_t p = add_node(rc, {{leaf(b), child(n)}, {child(n)}});
  rc.target_nodes["/p"] = p;
  rc.rebuild_dependents();
  const double expected = rc.full_update().at("/p")[0];
  lift_leaf(rc, L, true);
  const uint32_t in_scope = 2;
  EXPECT_EQ(rc.target_nodes.at("/p"), p);
  EXPECT_EQ(formula(rc, p), "@2*L + @2*L*b");
  EXPECT_EQ(formula(rc, in_scope), "a");
  EXPECT_EQ(parent_count(rc, in_scope), 2u);
  expect_invariants(rc);
  // The rewritten parent keeps its value and is not marked.
  EXPECT_EQ(rc.update().count("/p"), 0u);
  EXPECT_NEAR(rc.full_update().at("/p")[0], expected, 1e-12);
  EXPECT_NEAR(expected, 0.5 * 0.25 + 0.75 * 0.5 * 0.25, 1e-12);
}

// The parent's product X'·N becomes X'·(rest node) in its own place; at the end
// come the k products X'·L, then X'·L·(in-scope node), whatever the order of
// N's own products. Slots stay ascending: L is a new input of the parent, so
// it follows X', and the new memory input comes last.
TEST(LiftLeaf, ParentGetsRestInPlaceThenLeafOnlyThenInScopeProducts) {
  auto rc = lab_circuit<LogProb>();
  // N = L·a + b + L, its lone L last.
  const uint32_t n = add_node(rc, {{leaf(L), leaf(a)}, {leaf(b)}, {leaf(L)}});
  // P = a·M0 + b, M0 being the edge to N.
  const uint32_t p = add_node(rc, {{leaf(a), child(n)}, {leaf(b)}});
  rc.target_nodes["/p"] = p;
  lift_leaf(rc, L, false);

  // N (node 0) is gone; rest node 2 = b, in-scope node 3 = a. The in-scope
  // node is linked first and takes N's freed edge 0, the rest node edge 1.
  EXPECT_EQ(reactive_dot_text(rc),
            kReactiveDotHeader +
            "    1 [shape=\"box\" style=\"rounded\" label=\"/p\\na·M1 + b + a·L + a·L·M0\"];\n"
            "    2 [shape=\"box\" style=\"rounded\" label=\"b\"];\n"
            "    3 [shape=\"box\" style=\"rounded\" label=\"a\"];\n"
            "    1 -> 3 [label=\"M0=0.00\" decorate=\"true\"];\n"
            "    1 -> 2 [label=\"M1=0.00\" decorate=\"true\"];\n"
            "}\n");
}

TEST(DropLeaf, LeafOnlyProductsShareOneLeafNodeUnlessKeepTree) {
  for (const bool keep_tree : {false, true}) {
    auto rc = lab_circuit<LogProb>(2);
    rc.add_sum_product({{L, a}, {L, b}}, "/t");
    rc.full_update();
    drop_leaf(rc, L, keep_tree);
    expect_invariants(rc);
    EXPECT_EQ(rc.target_nodes.at("/t"), 0u);
    // Before the next update every new edge holds the scalar zero.
    for (uint32_t e : rc.structure.outgoing(0)) {
      EXPECT_TRUE(close_values(*rc.structure.edges[e].memory, Vector{-kInf, -kInf}));
    }
    if (keep_tree) {
      EXPECT_EQ(formula(rc, 0), "@1*a + @2*b");
      EXPECT_EQ(formula(rc, 1), "L");
      EXPECT_EQ(formula(rc, 2), "L");
      EXPECT_EQ(rc.pending.sorted(), (std::vector<uint32_t>{1, 2}));
    } else {
      EXPECT_EQ(formula(rc, 0), "@1*a + @1*b");
      EXPECT_EQ(formula(rc, 1), "L");
      EXPECT_EQ(parent_count(rc, 1), 2u);
      EXPECT_EQ(rc.pending.sorted(), (std::vector<uint32_t>{1}));
    }
    // Only the leaf nodes were marked; the target is not recomputed, and its
    // value is unchanged when it is.
    EXPECT_TRUE(rc.update().empty());
    EXPECT_NEAR(rc.full_update().at("/t")[1], 0.5 * 0.25 + 0.5 * 0.75, 1e-12);
  }
}

TEST(DropLeaf, SharedOrNamedChildIsCopiedBeforeItGainsTheLeaf) {
  for (const bool named_child : {false, true}) {
    auto rc = lab_circuit<Fuzzy>();
    const uint32_t c = add_node(rc, {{leaf(b)}});
    const uint32_t p1 = add_node(rc, {{leaf(L), leaf(a), child(c)}});
    rc.target_nodes["/p1"] = p1;
    if (named_child) {
      rc.target_nodes["/c"] = c;
    } else {
      rc.target_nodes["/p2"] = add_node(rc, {{leaf(a), child(c)}});
    }
    rc.rebuild_dependents();
    rc.full_update();
    drop_leaf(rc, L, true);
    expect_invariants(rc);
    EXPECT_EQ(formula(rc, c), "b");
    const std::vector<uint32_t> kids = children_of(rc, p1);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_NE(kids[0], c);
    EXPECT_EQ(formula(rc, kids[0]), "L*b");
    EXPECT_EQ(formula(rc, p1), "@" + std::to_string(kids[0]) + "*a");
    EXPECT_EQ(rc.pending.sorted(), std::vector<uint32_t>{kids[0]});
    const TargetValues values = rc.update();
    EXPECT_EQ(values.count("/c"), 0u);
    EXPECT_EQ(values.count("/p2"), 0u);
    EXPECT_DOUBLE_EQ(rc.full_update().at("/p1")[0], 0.25);
  }
}

TEST(LiftLeaf, NewEdgesStartAtTheScalarZeroOfEachSemiring) {
  const auto check = [](auto semiring, double zero) {
    using S = decltype(semiring);
    const uint64_t width = S::kind == SemiringKind::CriticalExplanation ? 8
                           : S::kind == SemiringKind::ProbGradient      ? 4
                                                                        : 3;
    auto rc = lab_circuit<S>(width);
    rc.add_sum_product({{L, a}, {b}}, "/t");
    lift_leaf(rc, L, true);
    for (uint32_t e = 0; e < rc.structure.edges.size(); ++e) {
      if (!rc.structure.contains_edge(e)) continue;
      const Vector& m = *rc.structure.edges[e].memory;
      ASSERT_EQ(m.size(), rc.value_size);
      for (double v : m) EXPECT_EQ(v, zero) << S::name;
    }
  };
  check(LogProb{}, -kInf);
  check(MaxProduct{}, -kInf);
  check(CriticalExplanation{}, -kInf);
  check(Fuzzy{}, 0.0);
  check(Boolean{}, 0.0);
  check(ProbGradient{}, 0.0);
}

TEST(LiftLeaf, EqualNodesMergeOnlyWithoutKeepTree) {
  for (const bool keep_tree : {false, true}) {
    auto rc = lab_circuit<LogProb>();
    rc.add_sum_product({{L, a}}, "/t1");
    rc.add_sum_product({{a, L}}, "/t2");
    lift_leaf(rc, L, keep_tree);
    expect_invariants(rc);
    if (keep_tree) {
      EXPECT_EQ(rc.structure.node_count, 4u);
      EXPECT_NE(rc.target_nodes.at("/t1"), rc.target_nodes.at("/t2"));
    } else {
      EXPECT_EQ(rc.structure.node_count, 2u);
      const uint32_t root = rc.target_nodes.at("/t1");
      EXPECT_EQ(rc.target_nodes.at("/t2"), root);
      EXPECT_EQ(names_of(rc, root), (std::set<std::string>{"/t1", "/t2"}));
    }
    const TargetValues values = rc.update();
    EXPECT_NEAR(values.at("/t1")[0], 0.125, 1e-12);
    EXPECT_NEAR(values.at("/t2")[0], 0.125, 1e-12);
  }
}

TEST(LiftAndDrop, UnreadLeafMovesNothingButClearsTheSchedule) {
  ReactiveCircuit<Boolean> rc(1, 0.001);
  const uint32_t a = append_leaf(rc, "a", 1.0);
  append_leaf(rc, "unread", 1.0);
  rc.add_sum_product({{a}}, "/t");
  rc.full_update();
  for (const uint32_t leaf_index : {1u, 7u}) {
    rc.update();
    ASSERT_TRUE(rc.level_schedule);
    lift_leaf(rc, leaf_index, false);
    EXPECT_FALSE(rc.level_schedule);
    rc.update();
    drop_leaf(rc, leaf_index, false);
    EXPECT_FALSE(rc.level_schedule);
    EXPECT_EQ(formula(rc, 0), "a");
    EXPECT_EQ(rc.structure.node_count, 1u);
    expect_invariants(rc);
  }
}

TEST(LiftAndDrop, LiftThenDropRestoresTheTargetValueAndChildren) {
  auto rc = lab_circuit<MaxProduct>();
  rc.add_sum_product({{L, a}, {L, b}, {b}}, "/t");
  const double expected = rc.full_update().at("/t")[0];
  lift_leaf(rc, L, false);
  expect_invariants(rc);
  EXPECT_NEAR(rc.update().at("/t")[0], expected, 1e-12);
  drop_leaf(rc, L, false);
  drop_leaf(rc, L, false);
  expect_invariants(rc);
  rc.update();
  EXPECT_NEAR(rc.full_update().at("/t")[0], expected, 1e-12);
}

}  // namespace
}  // namespace vemra

namespace vemra {
namespace {

using namespace restructure_testing;

// After a merge one node can carry several targets, or sit under another
// target: extending one target must leave every other target's value alone.
TEST(AddSumProduct, ExtendingAMergedTargetChangesOnlyThatTarget) {
  auto rc = lab_circuit<LogProb>();
  rc.add_sum_product({{L, a}}, "/t1");
  rc.add_sum_product({{a, L}}, "/t2");
  lift_leaf(rc, L, false);
  ASSERT_EQ(rc.target_nodes.at("/t1"), rc.target_nodes.at("/t2"));
  rc.full_update();

  rc.add_sum_product({{b}}, "/t1");
  expect_invariants(rc);
  EXPECT_NE(rc.target_nodes.at("/t1"), rc.target_nodes.at("/t2"));
  const TargetValues extended = rc.update();
  EXPECT_NEAR(extended.at("/t1")[0], 0.5 * 0.25 + 0.75, 1e-12);
  EXPECT_EQ(extended.count("/t2"), 0u);
  const TargetValues full = rc.full_update();
  EXPECT_NEAR(full.at("/t1")[0], 0.5 * 0.25 + 0.75, 1e-12);
  EXPECT_NEAR(full.at("/t2")[0], 0.5 * 0.25, 1e-12);

  // A change below the shared child reaches both targets incrementally.
  rc.update_leaf(a, Vector{0.5}, 1.0);
  const TargetValues changed = rc.update();
  EXPECT_NEAR(changed.at("/t1")[0], 0.5 * 0.5 + 0.75, 1e-12);
  EXPECT_NEAR(changed.at("/t2")[0], 0.5 * 0.5, 1e-12);
}

TEST(AddSumProduct, ExtendingATargetReadByAnotherNodeLeavesTheReaderAlone) {
  auto rc = lab_circuit<Fuzzy>();
  const uint32_t c = add_node(rc, {{leaf(a)}});
  const uint32_t p = add_node(rc, {{leaf(b), child(c)}});
  rc.target_nodes["/c"] = c;
  rc.target_nodes["/p"] = p;
  rc.rebuild_dependents();
  rc.full_update();
  rc.add_sum_product({{b}}, "/c");
  expect_invariants(rc);
  EXPECT_EQ(formula(rc, c), "a");
  EXPECT_EQ(rc.target_nodes.at("/p"), p);
  const TargetValues full = rc.full_update();
  EXPECT_DOUBLE_EQ(full.at("/c")[0], 0.75);
  EXPECT_DOUBLE_EQ(full.at("/p")[0], 0.25);
}

TEST(AddSumProduct, ATargetOfItsOwnIsExtendedInPlace) {
  ReactiveCircuit<Boolean> rc(1, 0.001);
  const uint32_t a = append_leaf(rc, "a", 0.0);
  const uint32_t b = append_leaf(rc, "b", 1.0);
  rc.add_sum_product({{a}}, "/t");
  rc.add_sum_product({{b}}, "/t");
  EXPECT_EQ(rc.structure.node_count, 1u);
  EXPECT_EQ(formula(rc, 0), "a + b");
  EXPECT_DOUBLE_EQ(rc.update().at("/t")[0], 1.0);
}

}  // namespace
}  // namespace vemra
