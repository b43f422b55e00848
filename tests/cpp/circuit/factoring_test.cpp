#include "circuit/factoring.h"

#include <limits>

#include <gtest/gtest.h>

#include "circuit/dot_text.h"
#include "restructure_testing.h"

namespace vemra {
namespace {

using namespace restructure_testing;
constexpr double kInf = std::numeric_limits<double>::infinity();

template <class S>
struct FactorFixture {
  ReactiveCircuit<S> rc{1, 0.001};
  uint32_t a, b, d, f;
  FactorFixture() {
    a = append_leaf(rc, "a", 0.5);
    b = append_leaf(rc, "b", 0.25);
    d = append_leaf(rc, "d", 0.75);
    f = append_leaf(rc, "f", 0.125);
  }
};

TEST(FactorNode, SameLeavesTimesOneChildFoldIntoANewNode) {
  const auto check = [](auto semiring, double zero) {
    using S = decltype(semiring);
    FactorFixture<S> fx;
    auto& rc = fx.rc;
    const uint32_t c1 = add_node(rc, {{leaf(fx.b)}, {leaf(fx.d)}});
    const uint32_t c2 = add_node(rc, {{leaf(fx.f)}});
    const uint32_t x = add_node(rc, {{leaf(fx.a), child(c1)}, {leaf(fx.a), child(c2)}});
    rc.target_nodes["/x"] = x;
    rc.rebuild_dependents();
    const double expected = rc.full_update().at("/x")[0];
    rc.pending.insert(c1);
    rc.pending.insert(c2);

    factor_node(rc, x);
    EXPECT_FALSE(rc.structure.contains_node(c1));
    EXPECT_FALSE(rc.structure.contains_node(c2));
    const std::vector<uint32_t> kids = children_of(rc, x);
    ASSERT_EQ(kids.size(), 1u);
    const uint32_t n = kids[0];
    EXPECT_EQ(formula(rc, x), "@" + std::to_string(n) + "*a");
    EXPECT_EQ(formula(rc, n), "b + d + f");
    EXPECT_EQ(rc.pending.sorted(), (std::vector<uint32_t>{std::min(x, n), std::max(x, n)}));
    const Vector& to_n = *rc.structure.edges[*rc.structure.outgoing(x).begin()].memory;
    EXPECT_EQ(to_n[0], zero);
    rc.rebuild_dependents();
    expect_invariants(rc);
    EXPECT_NEAR(rc.update().at("/x")[0], expected, 1e-12);
  };
  check(LogProb{}, -kInf);
  check(Fuzzy{}, 0.0);
}

// A group folds into its first product, which keeps its place; the others
// go, so a product standing between them ends up after it. The edge to the
// new node is a new input, sorted into the product: M0·a becomes a·M2.
TEST(FactorNode, GroupFoldsIntoItsFirstProductInPlace) {
  FactorFixture<LogProb> fx;
  auto& rc = fx.rc;
  const uint32_t c1 = add_node(rc, {{leaf(fx.d)}});
  const uint32_t c2 = add_node(rc, {{leaf(fx.f)}});
  // X = M0·a + b + a·M1, M0 leading to c1 and M1 to c2.
  const uint32_t x = add_node(rc, {{child(c1), leaf(fx.a)}, {leaf(fx.b)}, {leaf(fx.a), child(c2)}});
  rc.target_nodes["/x"] = x;
  factor_node(rc, x);

  // c1 and c2 (nodes 0, 1) and their edges are gone; the new node 3 holds
  // c1's product, then c2's, and X reads it through edge 2.
  EXPECT_EQ(reactive_dot_text(rc),
            kReactiveDotHeader +
            "    2 [shape=\"box\" style=\"rounded\" label=\"/x\\na·M2 + b\"];\n"
            "    3 [shape=\"box\" style=\"rounded\" label=\"d + f\"];\n"
            "    2 -> 3 [label=\"M2=0.00\" decorate=\"true\"];\n"
            "}\n");
}

TEST(FactorNode, ProductsThatDoNotFormAGroupChangeNothing) {
  FactorFixture<LogProb> fx;
  auto& rc = fx.rc;
  const uint32_t c1 = add_node(rc, {{leaf(fx.b)}});
  const uint32_t c2 = add_node(rc, {{leaf(fx.d)}});
  const uint32_t c3 = add_node(rc, {{leaf(fx.f)}});
  const struct {
    const char* what;
    std::vector<std::vector<restructure_testing::In>> products;
  } cases[] = {
      {"different leaves", {{leaf(fx.a), child(c1)}, {leaf(fx.b), child(c2)}}},
      {"two memory inputs", {{leaf(fx.a), child(c1), child(c2)}, {leaf(fx.a), child(c3)}}},
      {"no memory input", {{leaf(fx.a)}, {leaf(fx.a), child(c3)}}},
  };
  for (const auto& tc : cases) {
    const uint32_t x = add_node(rc, tc.products);
    rc.level_schedule.emplace();
    rc.pending.clear();
    const AlgebraicCircuit before = rc.structure.circuit(x);
    const uint64_t nodes = rc.structure.node_count;
    factor_node(rc, x);
    EXPECT_TRUE(rc.level_schedule) << tc.what;
    EXPECT_EQ(rc.structure.circuit(x), before) << tc.what;
    EXPECT_EQ(rc.structure.node_count, nodes) << tc.what;
    EXPECT_TRUE(rc.pending.empty()) << tc.what;
    rc.structure.remove_node(x);
  }
}

TEST(FactorNode, ChildrenWithoutLeavesFormTheEmptyGroup) {
  FactorFixture<Boolean> fx;
  auto& rc = fx.rc;
  const uint32_t c1 = add_node(rc, {{leaf(fx.b)}});
  const uint32_t c2 = add_node(rc, {{leaf(fx.d)}});
  const uint32_t x = add_node(rc, {{child(c1)}, {child(c2)}});
  factor_node(rc, x);
  const std::vector<uint32_t> kids = children_of(rc, x);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(formula(rc, x), "@" + std::to_string(kids[0]));
  EXPECT_EQ(formula(rc, kids[0]), "b + d");
}

// A child that another node or a target still needs stays; the new node
// holds copies of its products with edges of their own to its children.
TEST(FactorNode, ChildStillReadElsewhereStaysAndIsCopied) {
  for (const bool named : {false, true}) {
    FactorFixture<LogProb> fx;
    auto& rc = fx.rc;
    const uint32_t g = add_node(rc, {{leaf(fx.d)}});
    const uint32_t c1 = add_node(rc, {{leaf(fx.b), child(g)}});
    const uint32_t c2 = add_node(rc, {{leaf(fx.f)}});
    const uint32_t x = add_node(rc, {{leaf(fx.a), child(c1)}, {leaf(fx.a), child(c2)}});
    rc.target_nodes["/x"] = x;
    if (named) {
      rc.target_nodes["/c1"] = c1;
    } else {
      rc.target_nodes["/y"] = add_node(rc, {{child(c1)}});
    }
    rc.rebuild_dependents();
    const TargetValues before = rc.full_update();
    factor_node(rc, x);
    rc.rebuild_dependents();
    expect_invariants(rc);
    EXPECT_TRUE(rc.structure.contains_node(c1));
    EXPECT_EQ(formula(rc, c1), "@" + std::to_string(g) + "*b");
    EXPECT_FALSE(rc.structure.contains_node(c2));
    const uint32_t n = children_of(rc, x).at(0);
    EXPECT_EQ(formula(rc, n), "@" + std::to_string(g) + "*b + f");
    EXPECT_EQ(parent_count(rc, g), 2u);
    // The copied edge starts at the grandchild's last value.
    for (uint32_t e : rc.structure.outgoing(n)) {
      EXPECT_NEAR(std::exp((*rc.structure.edges[e].memory)[0]), 0.75, 1e-12);
    }
    const TargetValues after = rc.update();
    EXPECT_NEAR(after.at("/x")[0], before.at("/x")[0], 1e-12);
  }
}

TEST(FactorAll, FoldsNestedGroupsCreatedOnTheWay) {
  FactorFixture<LogProb> fx;
  auto& rc = fx.rc;
  // x = a·c1 + a·c2 with c1 = b·g1, c2 = b·g2: the new node folds again.
  const uint32_t g1 = add_node(rc, {{leaf(fx.d)}});
  const uint32_t g2 = add_node(rc, {{leaf(fx.f)}});
  const uint32_t c1 = add_node(rc, {{leaf(fx.b), child(g1)}});
  const uint32_t c2 = add_node(rc, {{leaf(fx.b), child(g2)}});
  const uint32_t x = add_node(rc, {{leaf(fx.a), child(c1)}, {leaf(fx.a), child(c2)}});
  rc.target_nodes["/x"] = x;
  rc.rebuild_dependents();
  const double expected = rc.full_update().at("/x")[0];
  factor_all(rc);
  rc.rebuild_dependents();
  expect_invariants(rc);
  EXPECT_EQ(rc.structure.node_count, 3u);
  const uint32_t n = children_of(rc, x).at(0);
  const uint32_t m = children_of(rc, n).at(0);
  EXPECT_EQ(formula(rc, n), "@" + std::to_string(m) + "*b");
  EXPECT_EQ(formula(rc, m), "d + f");
  EXPECT_NEAR(rc.update().at("/x")[0], expected, 1e-12);
}

TEST(MergeEqualNodes, EqualTargetsBecomeOneNodeThatKeepsThePendingMark) {
  ReactiveCircuit<LogProb> rc(1, 0.001);
  const uint32_t a = append_leaf(rc, "a", 0.5);
  const uint32_t b = append_leaf(rc, "b", 0.25);
  rc.add_sum_product({{a, b}}, "/t1");
  rc.add_sum_product({{b, a}}, "/t2");
  rc.pending.clear();
  rc.pending.insert(1);
  rc.level_schedule.emplace();
  merge_equal_nodes(rc);
  EXPECT_FALSE(rc.level_schedule);
  ASSERT_EQ(live(rc.structure), std::vector<uint32_t>{0});
  EXPECT_EQ(names_of(rc, 0), (std::set<std::string>{"/t1", "/t2"}));
  EXPECT_EQ(rc.pending.sorted(), std::vector<uint32_t>{0});
}

TEST(MergeEqualNodes, EqualChildrenCollapseBottomUpAndParentsFollow) {
  ReactiveCircuit<Fuzzy> rc(1, 0.001);
  const uint32_t a = append_leaf(rc, "a", 0.5);
  const uint32_t b = append_leaf(rc, "b", 0.25);
  const uint32_t c1 = add_node(rc, {{leaf(a)}});
  const uint32_t c2 = add_node(rc, {{leaf(a)}});
  const uint32_t p1 = add_node(rc, {{leaf(b), child(c1)}});
  const uint32_t p2 = add_node(rc, {{leaf(b), child(c2)}});
  rc.target_nodes["/p1"] = p1;
  rc.target_nodes["/p2"] = p2;
  rc.rebuild_dependents();
  rc.full_update();
  merge_equal_nodes(rc);
  rc.rebuild_dependents();
  expect_invariants(rc);
  EXPECT_EQ(rc.structure.node_count, 2u);
  const uint32_t root = rc.target_nodes.at("/p1");
  EXPECT_EQ(rc.target_nodes.at("/p2"), root);
  const uint32_t kid = children_of(rc, root).at(0);
  EXPECT_EQ(formula(rc, kid), "a");
  // The redirected edge carries the last value of the node it replaced.
  EXPECT_DOUBLE_EQ((*rc.structure.edges[*rc.structure.outgoing(root).begin()].memory)[0], 0.5);
}

TEST(MergeEqualNodes, KeysCountRepeatsAndEmptyNodesShareOneKey) {
  ReactiveCircuit<Boolean> rc(1, 0.001);
  const uint32_t a = append_leaf(rc, "a", 1.0);
  const uint32_t b = append_leaf(rc, "b", 1.0);
  const uint32_t twice = add_node(rc, {{leaf(a), leaf(b)}, {leaf(b), leaf(a)}});
  const uint32_t once = add_node(rc, {{leaf(a), leaf(b)}});
  add_node(rc, {});
  add_node(rc, {});
  add_node(rc, {});
  merge_equal_nodes(rc);
  EXPECT_TRUE(rc.structure.contains_node(twice));
  EXPECT_TRUE(rc.structure.contains_node(once));
  EXPECT_EQ(rc.structure.node_count, 3u);
}

TEST(MergeEqualNodes, NothingEqualChangesNothing) {
  ReactiveCircuit<LogProb> rc(1, 0.001);
  const uint32_t a = append_leaf(rc, "a", 0.5);
  const uint32_t b = append_leaf(rc, "b", 0.5);
  rc.add_sum_product({{a}}, "/a");
  rc.add_sum_product({{a, b}}, "/ab");
  rc.add_sum_product({{a}, {b}}, "/a+b");
  rc.full_update();
  ASSERT_TRUE(rc.level_schedule);
  merge_equal_nodes(rc);
  EXPECT_TRUE(rc.level_schedule);
  EXPECT_EQ(rc.structure.node_count, 3u);
}

// Factoring and merging remember, per node, what they found in its circuit;
// a circuit changed afterwards is read again, also through a copy of the
// whole reactive circuit and in a slot that a new node reuses.
TEST(TidyingMemory, ChangedCircuitsAreFactoredAndMergedAgain) {
  FactorFixture<Fuzzy> fx;
  auto& rc = fx.rc;
  const uint32_t c1 = add_node(rc, {{leaf(fx.b)}});
  const uint32_t c2 = add_node(rc, {{leaf(fx.d)}});
  const uint32_t x = add_node(rc, {{leaf(fx.a), child(c1)}, {leaf(fx.b), child(c2)}});
  rc.target_nodes["/x"] = x;
  factor_all(rc);
  merge_equal_nodes(rc);
  ASSERT_EQ(rc.structure.node_count, 3u);  // nothing to fold, nothing equal

  ReactiveCircuit<Fuzzy> copy = rc;
  // c2 now reads b as c1 does, and x's second product has x's first one's leaves.
  AlgebraicCircuit& second = copy.structure.circuit(c2);
  second.inputs[0] = LeafInput(fx.b);
  second.leaf_slots = {{fx.b, 0}};
  merge_equal_nodes(copy);
  EXPECT_EQ(copy.structure.node_count, 2u);
  AlgebraicCircuit& top = copy.structure.circuit(x);
  top.products = ProductList(std::vector<AlgebraicCircuit::Product>{{0, 1}, {0, 3}});  // b no longer read
  factor_all(copy);
  EXPECT_EQ(formula(copy, x), "@" + std::to_string(children_of(copy, x).at(0)) + "*a");

  // A new node in a vacated slot is read afresh.
  ReactiveCircuit<Fuzzy> other(1, 0.001);
  other.leafs = rc.leafs;
  add_node(other, {{leaf(fx.a)}});
  const uint32_t gone = add_node(other, {{leaf(fx.b)}});
  merge_equal_nodes(other);
  other.structure.remove_node(gone);
  AlgebraicCircuit same(1);
  same.add_leaf_products({{fx.a}});
  ASSERT_EQ(other.structure.add_node(std::move(same)), gone);
  merge_equal_nodes(other);
  EXPECT_EQ(other.structure.node_count, 1u);
}

}  // namespace
}  // namespace vemra
