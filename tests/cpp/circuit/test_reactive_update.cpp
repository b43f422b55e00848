/*
 * Checks evaluation. update() groups nodes into levels by their longest path down, recomputes only
 * the pending nodes, writes each node's value into the memories of the edges that read it, and
 * reports decoded values under target names. for_each_index and evaluate_level are tested for real
 * parallelism, error delivery, list order and bit-for-bit agreement between evaluating a node in
 * pieces and whole. The gradient helpers unpack_gradients and fit_step are checked on small
 * circuits. Failure cases require that a bad input or memory throws before any memory or pending
 * entry changes.
 */
#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

#include "circuit/gradients.h"
#include "circuit/level_evaluation.h"
#include "circuit/reactive_circuit.h"
#include "circuit/reactive_testing.h"
#include "circuit/value_testing.h"

namespace vemra {
namespace {

using testing::add_plain_node;
using testing::circuit_with_leaves;
using testing::link;
using testing::values_near;
using Levels = std::vector<std::vector<uint32_t>>;

// A node's level is the length of its longest path down to a node without children, so nodes 4 and
// 6 share level 0 and node 5 sits one above node 1.
TEST(ReactiveUpdate, LevelsCountTheLongestPathDown) {
  auto rc = circuit_with_leaves<Fuzzy>({0.5});
  std::vector<uint32_t> n;
  for (int i = 0; i < 7; ++i) n.push_back(add_plain_node(rc));
  // Chain 1 -> 2 -> 3 -> 4 puts 1 on level 3; node 5 reads 1 and 6 (a leaf-level node).
  link(rc, n[1], n[2]);
  link(rc, n[2], n[3]);
  link(rc, n[3], n[4]);
  link(rc, n[5], n[1]);
  link(rc, n[5], n[6]);
  // The removed node appears on no level.
  rc.structure.remove_node(n[0]);
  rc.update();
  ASSERT_TRUE(rc.level_schedule.has_value());
  EXPECT_EQ(*rc.level_schedule, (Levels{{4, 6}, {3}, {2}, {1}, {5}}));

  // An empty circuit reports nothing, and its schedule is a single empty level.
  ReactiveCircuit<Fuzzy> empty(1, 0.001);
  EXPECT_TRUE(empty.update().empty());
  EXPECT_EQ(*empty.level_schedule, (Levels{{}}));
}

// Leaf 0 is read by C; R reads C and is the target /r. Probabilities 0.5 and 0.25.
struct Chain {
  ReactiveCircuit<LogProb> rc = circuit_with_leaves<LogProb>({0.5, 0.25});
  uint32_t c, r, edge;
  Chain() {
    rc.add_sum_product({{1}}, "/r");
    r = rc.target_nodes.at("/r");
    c = add_plain_node(rc);
    rc.structure.circuit(c).add_leaf_products({{0}});
    edge = link(rc, r, c, 0);  // R = l1 * C
    // The plain node and the link are not registered with leaf 0, so dependents are rebuilt to
    // list C and its ancestor R.
    rc.rebuild_dependents();
  }
};

TEST(ReactiveUpdate, APartialUpdateRecomputesThePendingCone) {
  Chain ch;
  auto first = ch.rc.full_update();
  ASSERT_EQ(first.size(), 1u);
  // 0.5 * 0.25 = 0.125.
  EXPECT_TRUE(values_near(first.at("/r"), Vector{0.125}));
  EXPECT_EQ(ch.rc.leafs[0].dependents, (std::set<uint32_t>{ch.c, ch.r}));

  // Marks both C and R, the dependents of leaf 0; the update then gives 0.8 * 0.25 = 0.2, and the
  // edge memory keeps the log form.
  ch.rc.update_leaf(0, Vector{0.8}, 1.0);
  EXPECT_EQ(ch.rc.pending, NodeSet({ch.c, ch.r}));
  auto second = ch.rc.update();
  EXPECT_TRUE(ch.rc.pending.empty());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(values_near(second.at("/r"), Vector{0.2}));
  EXPECT_TRUE(values_near(*ch.rc.structure.edge(ch.edge).memory, Vector{std::log(0.8)}));

  // Nothing pending: an empty result and no memory written.
  const Vector before = *ch.rc.structure.edge(ch.edge).memory;
  // With nothing pending, nothing is reported and the memory storage is not replaced.
  EXPECT_TRUE(ch.rc.update().empty());
  EXPECT_TRUE(ch.rc.structure.edge(ch.edge).memory->shares_storage_with(before));
}

// C is recomputed and its memory is refreshed to log 0.1, but R is not evaluated, so its target is
// not reported.
TEST(ReactiveUpdate, ANodeMarkedWithoutItsParentOnlyRefreshesItsMemories) {
  Chain ch;
  ch.rc.full_update();
  ch.rc.leafs[0].value = Vector{std::log(0.1)};
  ch.rc.pending.insert(ch.c);
  EXPECT_TRUE(ch.rc.update().empty());
  EXPECT_TRUE(values_near(*ch.rc.structure.edge(ch.edge).memory, Vector{std::log(0.1)}));
}

// The Fuzzy child reads leaf 1, with value 0.7, and feeds two parents through separate edges. Each
// name registered for the node gets its own copy of the value.
TEST(ReactiveUpdate, ANodeWithTwoParentsAndTwoNamesFeedsBoth) {
  auto rc = circuit_with_leaves<Fuzzy>({0.5, 0.7}, 2);
  rc.add_sum_product({{0}}, "/p1");
  rc.add_sum_product({{1}}, "/p2");
  const uint32_t p1 = rc.target_nodes.at("/p1"), p2 = rc.target_nodes.at("/p2");
  const uint32_t child = add_plain_node(rc);
  rc.structure.circuit(child).add_leaf_products({{1}});
  const uint32_t e1 = link(rc, p1, child), e2 = link(rc, p2, child);
  rc.target_nodes["/c"] = child;
  rc.target_nodes["/c again"] = child;
  rc.level_schedule.reset();

  auto out = rc.full_update();
  EXPECT_EQ(out.size(), 4u);
  EXPECT_TRUE(values_near(*rc.structure.edge(e1).memory, Vector{0.7, 0.7}));
  EXPECT_TRUE(values_near(*rc.structure.edge(e2).memory, Vector{0.7, 0.7}));
  EXPECT_TRUE(values_near(out.at("/c"), Vector{0.7, 0.7}));
  EXPECT_TRUE(values_near(out.at("/c again"), Vector{0.7, 0.7}));
  EXPECT_FALSE(out.at("/c").shares_storage_with(out.at("/c again")));
  EXPECT_TRUE(values_near(out.at("/p1"), Vector{0.7, 0.7}));  // max(0.5, 0.7)
}

// The width-1 child's single value is repeated across the width-3 memory.
TEST(ReactiveUpdate, AOneElementValueFillsAWiderMemory) {
  auto rc = circuit_with_leaves<LogProb>({0.5}, 3);
  const uint32_t parent = add_plain_node(rc);
  const uint32_t child = rc.structure.add_node(AlgebraicCircuit(1));  // a circuit of width 1
  rc.structure.circuit(child).add_leaf_products({{0}});
  const uint32_t e = link(rc, parent, child);
  rc.leafs[0].value = Vector{std::log(0.5)};
  rc.full_update();
  EXPECT_TRUE(values_near(*rc.structure.edge(e).memory, Vector(3, std::log(0.5))));
}

// A node of width 1 may feed memories of any length: each reader's memory
// takes the node's own value, whatever the order of the readers.
TEST(ReactiveUpdate, AOneElementValueFillsMemoriesOfDifferentLengths) {
  // Both orders of edge creation, since readers are visited newest first.
  for (const bool wide_first : {false, true}) {
    SCOPED_TRACE(wide_first ? "older memory is wide" : "newer memory is wide");
    auto rc = circuit_with_leaves<LogProb>({0.5}, 3);
    rc.leafs[0].value = Vector{std::log(0.5)};
    const uint32_t child = rc.structure.add_node(AlgebraicCircuit(1));
    rc.structure.circuit(child).add_leaf_products({{0}});
    const uint32_t narrow_parent = rc.structure.add_node(AlgebraicCircuit(1));
    const uint32_t wide_parent = add_plain_node(rc);
    // Edges are listed newest first: the first reader is the newer edge.
    auto link_with = [&](uint32_t parent, std::size_t length) {
      rc.level_schedule.reset();
      const uint32_t e = rc.structure.add_edge(parent, child, Vector(length, 0.0));
      rc.structure.circuit(parent).add_product({rc.structure.circuit(parent).memory_slot(e)});
      return e;
    };
    uint32_t narrow, wide;
    if (wide_first) {
      wide = link_with(wide_parent, 3);
      narrow = link_with(narrow_parent, 1);
    } else {
      narrow = link_with(narrow_parent, 1);
      wide = link_with(wide_parent, 3);
    }
    rc.full_update();
    EXPECT_TRUE(values_near(*rc.structure.edge(narrow).memory, Vector{std::log(0.5)}));
    EXPECT_TRUE(values_near(*rc.structure.edge(wide).memory, Vector(3, std::log(0.5))));
  }
}

// Probabilities 0 and 1 are reported as 0 and 1 for LogProb and MaxProduct, while the memory read
// by top keeps the log form, -inf.
TEST(ReactiveUpdate, ReportedValuesAreProbabilitiesWhileMemoriesKeepTheEncoding) {
  auto check = [](auto policy) {
    using S = decltype(policy);
    auto rc = circuit_with_leaves<S>({0.0, 1.0});
    rc.add_sum_product({{0}}, "/zero");
    rc.add_sum_product({{1}}, "/one");
    const uint32_t top = add_plain_node(rc);
    const uint32_t e = link(rc, top, rc.target_nodes.at("/zero"));
    auto out = rc.full_update();
    EXPECT_EQ(out.at("/zero")[0], 0.0) << S::name;
    EXPECT_EQ(out.at("/one")[0], 1.0) << S::name;
    EXPECT_EQ((*rc.structure.edge(e).memory)[0], -kInf) << S::name;
  };
  check(LogProb{});
  check(MaxProduct{});
}

TEST(ReactiveUpdate, CriticalExplanationReportsTheTagBlockUnchanged) {
  auto rc = circuit_with_leaves<CriticalExplanation>({0.5, 0.25}, 4);
  rc.add_sum_product({{0, 1}}, "/t");
  auto out = rc.full_update();
  // P = v = 0.125, tag = leaf 1 (the least probable), w = 0.25.
  EXPECT_TRUE(values_near(out.at("/t"), Vector{0.125, 0.125, 1.0, 0.25}));
}

// A Fuzzy circuit of width 2 with /a feeding top through edge e, and /b reading leaf 1.
TEST(ReactiveUpdate, AnInputOfAWrongLengthFailsTheUpdateAndChangesNothing) {
  auto rc = circuit_with_leaves<Fuzzy>({0.5, 0.6}, 2);
  rc.add_sum_product({{0}}, "/a");
  const uint32_t top = add_plain_node(rc);
  const uint32_t e = link(rc, top, rc.target_nodes.at("/a"));
  rc.add_sum_product({{1}}, "/b");
  rc.full_update();
  const Vector memory = *rc.structure.edge(e).memory;

  rc.update_leaf(0, Vector{0.9, 0.9}, 1.0);
  // One value in a width-2 Fuzzy circuit is refused at the leaf; only a
  // direct write can leave a value that the update cannot read.
  EXPECT_THROW(rc.update_leaf(1, Vector{0.1}, 1.0), RefusedInput);
  // Writing the value directly bypasses the length check, and marking its dependents by hand makes
  // the update read it.
  rc.leafs[1].value = Vector{0.1};
  for (uint32_t node : rc.leafs[1].dependents) rc.pending.insert(node);
  const NodeSet marked = rc.pending;
  try {
    rc.update();
    FAIL() << "the short leaf was read";
  } catch (const RefusedInput& err) {
    // The error names the leaf by index and name.
    EXPECT_NE(std::string(err.what()).find("Leaf 1 ('l1')"), std::string::npos) << err.what();
  }
  EXPECT_EQ(rc.pending, marked);
  // Leaf 0's change had already marked /a, yet e's memory was not rewritten, so nothing is written
  // before the failure.
  EXPECT_TRUE(rc.structure.edge(e).memory->shares_storage_with(memory));

  // Mended, the same pending nodes compute.
  rc.update_leaf(1, Vector{0.2, 0.2}, 2.0);
  auto out = rc.update();
  EXPECT_TRUE(values_near(out.at("/a"), Vector{0.9, 0.9}));
  EXPECT_TRUE(values_near(out.at("/b"), Vector{0.2, 0.2}));
}

// Edge bad carries a memory of length 5 in a width-2 circuit. The update throws InternalError
// while the good memory still holds 0.0 and the three marked nodes stay pending.
TEST(ReactiveUpdate, AMemoryThatCannotTakeTheValueFailsBeforeAnyWrite) {
  auto rc = circuit_with_leaves<Fuzzy>({0.5, 0.5}, 2);
  rc.add_sum_product({{0}}, "/low");
  const uint32_t top = add_plain_node(rc);
  const uint32_t good = link(rc, top, rc.target_nodes.at("/low"));
  const uint32_t bad_child = add_plain_node(rc);
  rc.structure.circuit(bad_child).add_leaf_products({{1}});
  const uint32_t bad = rc.structure.add_edge(top, bad_child, Vector(5, 0.0));
  rc.mark_all_pending();
  EXPECT_THROW(rc.update(), InternalError);
  EXPECT_EQ(rc.pending.size(), 3u);
  EXPECT_EQ((*rc.structure.edge(good).memory)[0], 0.0);
  EXPECT_EQ(rc.structure.edge(bad).memory->size(), 5u);
}

// A removed node and an index that never existed are dropped from pending without error, and /a is
// still computed.
TEST(ReactiveUpdate, StaleAndVacantPendingEntriesAreDropped) {
  auto rc = circuit_with_leaves<Boolean>({1.0});
  rc.add_sum_product({{0}}, "/a");
  const uint32_t gone = add_plain_node(rc);
  rc.structure.remove_node(gone);
  rc.pending.insert(gone);
  rc.pending.insert(12345);
  auto out = rc.update();
  EXPECT_EQ(out.size(), 1u);
  EXPECT_TRUE(rc.pending.empty());
}

// A large loop really runs on several threads (in every build, the thread
// sanitizer's included): the first index waits until another thread has
// taken one.
TEST(ForEachIndex, ALargeLoopRunsOnSeveralThreads) {
  // With fewer than two workers index 0 could only time out.
  if (pool_workers() < 2) GTEST_SKIP() << "one worker";
  std::mutex lock;
  std::condition_variable arrived;
  std::set<std::thread::id> threads;
  for_each_index(64, kInlineLevelWork, [&](std::size_t i) {
    std::unique_lock<std::mutex> hold(lock);
    threads.insert(std::this_thread::get_id());
    arrived.notify_all();
    // Index 0 waits up to 30 seconds for a second thread, so a single-threaded run fails after the
    // timeout instead of hanging.
    if (i == 0) arrived.wait_for(hold, std::chrono::seconds(30), [&] { return threads.size() > 1; });
  });
  EXPECT_GT(threads.size(), 1u);
}

// A failure in any index reaches the caller after the loop has ended.
TEST(ForEachIndex, AFailureReachesTheCaller) {
  std::atomic<int> calls{0};
  EXPECT_THROW(for_each_index(1000, kInlineLevelWork,
                              [&](std::size_t i) {
                                ++calls;
                                if (i == 500) throw InternalError("index 500");
                              }),
               InternalError);
  // Only some calls are required, since the other indices may stop or run on after the failure.
  EXPECT_GT(calls.load(), 0);
}

// Results follow the order of the level list and include only pending nodes: 3, 2, then 0. The
// empty node 3 evaluates to 0.0 in Fuzzy.
TEST(EvaluateLevel, ComputesThePendingNodesInListOrder) {
  auto rc = circuit_with_leaves<Fuzzy>({0.1, 0.2, 0.3});
  for (uint32_t leaf = 0; leaf < 3; ++leaf) rc.add_sum_product({{leaf}}, "/t" + std::to_string(leaf));
  rc.add_sum_product({}, "/empty");
  const std::vector<uint32_t> level{3, 2, 1, 0};
  auto results = evaluate_level<Fuzzy>(level, rc.structure, rc.leafs, NodeSet{0, 3, 2});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].first, 3u);
  EXPECT_TRUE(values_near(results[0].second, Vector{0.0}));
  EXPECT_EQ(results[1].first, 2u);
  EXPECT_TRUE(values_near(results[1].second, Vector{0.3}));
  EXPECT_EQ(results[2].first, 0u);
  EXPECT_TRUE(evaluate_level<Fuzzy>(level, rc.structure, rc.leafs, NodeSet{}).empty());
}

// 3000 nodes are listed in descending order, with every even one pending. The results must come
// out 2998 down to 0, and they must match a run limited to one thread by tbb::global_control.
TEST(EvaluateLevel, ALargeLevelKeepsListOrderWithAnyNumberOfWorkers) {
  auto rc = circuit_with_leaves<Fuzzy>({}, 16);
  for (int i = 0; i < 50; ++i) testing::add_leaf(rc, "x", 0.01 * i);
  std::vector<uint32_t> level;
  for (uint32_t t = 0; t < 3000; ++t) {
    rc.add_sum_product({{t % 50, (t * 7) % 50}, {(t * 3) % 50}}, "/t" + std::to_string(t));
    level.insert(level.begin(), t);  // descending
  }
  NodeSet pending;
  for (uint32_t t = 0; t < 3000; t += 2) pending.insert(t);
  auto all = evaluate_level<Fuzzy>(level, rc.structure, rc.leafs, pending);
  decltype(all) one;
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    one = evaluate_level<Fuzzy>(level, rc.structure, rc.leafs, pending);
  }
  ASSERT_EQ(all.size(), 1500u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const uint32_t t = 2998 - 2 * static_cast<uint32_t>(i);
    ASSERT_EQ(all[i].first, t);
    // In Fuzzy a product is the min and a sum is the max; leaf i holds 0.01 * i, and the scaling
    // commutes with both. For example t = 1 reads leaves 1 and 7, then 3: max(min(1, 7), 3) * 0.01
    // = 0.03.
    const double expected = 0.01 * std::max(std::min(t % 50, (t * 7) % 50), (t * 3) % 50);
    EXPECT_TRUE(values_near(all[i].second, Vector(16, expected)));
    EXPECT_EQ(one[i].first, t);
    EXPECT_EQ(one[i].second, all[i].second);
  }
}

// A node evaluated in pieces (any cut into lane ranges, and the pool's own
// cut of a large node) gives every element bit for bit as a whole evaluation:
// NaN, infinities, broadcast inputs and memory inputs included.
template <class S>
void expect_pieces_match_the_whole() {
  SCOPED_TRACE(S::name);
  constexpr uint32_t kLeaves = 40;
  // ProbGradient needs kLeaves + 1 elements so every leaf's slot at index + 1 fits, and
  // CriticalExplanation uses four blocks of 300.
  const std::size_t W = std::is_same_v<S, ProbGradient>          ? kLeaves + 1
                        : std::is_same_v<S, CriticalExplanation> ? 4 * 300
                                                                 : 300;
  ReactiveCircuit<S> rc(W, 0.001);
  std::vector<double> p(W);
  for (uint32_t i = 0; i < kLeaves; ++i) {
    for (std::size_t k = 0; k < W; ++k) p[k] = std::fmod(0.37 * (i + 1) * (k + 3), 1.0);
    // Each leaf gets a NaN and a 0 or 1 at positions that vary with i, so special values reach
    // every product.
    p[i % W] = kNaN;
    p[(3 * i + 1) % W] = i % 2 ? 0.0 : 1.0;
    rc.leafs.push_back(make_leaf<S>(Vector{0.5}, 0.0, "l" + std::to_string(i), i));
    const Vector given(p.data(), std::is_same_v<S, CriticalExplanation> ? W / 4 : W);
    // CriticalExplanation takes a quarter-width value and ProbGradient a single probability; the
    // others take the full width.
    rc.update_leaf(i, std::is_same_v<S, ProbGradient> ? Vector{p[0]} : given, 1.0);
  }
  if constexpr (S::kind == SemiringKind::LogProb || S::kind == SemiringKind::MaxProduct) {
    rc.update_leaf(7, Vector{0.3}, 2.0);  // one value for every slot
  }
  std::vector<std::vector<uint32_t>> products;
  for (uint32_t j = 0; j < 400; ++j) products.push_back({j % kLeaves, (j * 7 + 3) % kLeaves, (j * 13 + 5) % kLeaves});
  rc.add_sum_product(products, "/low");
  rc.add_sum_product({{0, 1}, {2}}, "/other");
  const uint32_t top = add_plain_node(rc);
  link(rc, top, rc.target_nodes.at("/low"));
  rc.structure.circuit(top).add_leaf_products({{5}, {6, 7}});
  // Adds /other to product 1 of top, so a memory input sits in a product next to leaves 6 and 7.
  link(rc, top, rc.target_nodes.at("/other"), 1);
  rc.full_update();

  for (uint32_t node : {rc.target_nodes.at("/low"), top}) {
    const AlgebraicCircuit& circuit = rc.structure.circuit(node);
    const InputValues<std::vector<Leaf<S>>> values{rc.structure, rc.leafs};
    const Vector whole = circuit.template evaluate<S>(values);
    const std::size_t lanes = value_lanes<S>(W);
    // Each cut splits the lanes into [0, cut) and [cut, lanes). The buffer starts filled with
    // -12345, so an element left unwritten fails, and memcmp compares NaN bit for bit.
    for (std::size_t cut : {std::size_t{1}, std::size_t{8}, std::size_t{37}, lanes - 1}) {
      std::vector<double> pieces(W, -12345.0);
      circuit.template evaluate_piece<S>(values, pieces.data(), value_piece<S>(W, 0, cut));
      circuit.template evaluate_piece<S>(values, pieces.data(), value_piece<S>(W, cut, lanes));
      EXPECT_EQ(std::memcmp(pieces.data(), whole.data(), W * sizeof(double)), 0) << "cut at lane " << cut;
    }
    const std::vector<uint32_t> level{node};
    // A level holding one pending node lets evaluate_level cut that node itself.
    const LevelResults cut_by_the_pool = evaluate_level<S>(level, rc.structure, rc.leafs, NodeSet{node});
    ASSERT_EQ(cut_by_the_pool.size(), 1u);
    EXPECT_EQ(std::memcmp(cut_by_the_pool[0].second.data(), whole.data(), W * sizeof(double)), 0);
  }
}

TEST(EvaluateLevel, PiecesOfALargeNodeGiveTheWholeValueBitForBit) {
  expect_pieces_match_the_whole<LogProb>();
  expect_pieces_match_the_whole<MaxProduct>();
  expect_pieces_match_the_whole<Fuzzy>();
  expect_pieces_match_the_whole<Boolean>();
  expect_pieces_match_the_whole<ProbGradient>();
  expect_pieces_match_the_whole<CriticalExplanation>();
}

// A CriticalExplanation width that is not a multiple of 4 leaves elements
// outside the four blocks; a large node of such a width is still evaluated
// whole, so none of them keeps what its storage held before.
TEST(EvaluateLevel, ALargeCriticalExplanationNodeOfAnOddWidthIsWrittenWhole) {
  using S = CriticalExplanation;
  // 1202 / 4 is 300 with 2 left over, so two elements lie outside the blocks.
  constexpr std::size_t W = 4 * 300 + 2;
  constexpr uint32_t kLeaves = 40;
  ReactiveCircuit<S> rc(W, 0.001);
  for (uint32_t i = 0; i < kLeaves; ++i) {
    rc.leafs.push_back(make_leaf<S>(Vector{0.5}, 0.0, "l" + std::to_string(i), i));
    // The encoded value is written directly at full width rather than through update_leaf.
    rc.leafs.back().value = encode_leaf_value<S>(Vector(W / 4, 0.01 * (i + 1)), i, W);
  }
  std::vector<std::vector<uint32_t>> products;
  for (uint32_t j = 0; j < 400; ++j) products.push_back({j % kLeaves, (j * 7 + 3) % kLeaves});
  rc.add_sum_product(products, "/t");
  const uint32_t node = rc.target_nodes.at("/t");
  const InputValues<std::vector<Leaf<S>>> values{rc.structure, rc.leafs};
  const Vector whole = rc.structure.circuit(node).evaluate<S>(values);

  LevelScratch scratch;
  scratch.spare.push_back(Vector(W, -12345.0));  // the storage the result is written into
  const std::vector<uint32_t> level{node};
  evaluate_level_into<S>(level, rc.structure, rc.leafs, NodeSet{node}, scratch);
  ASSERT_EQ(scratch.results.size(), 1u);
  const Vector& result = scratch.results[0].second;
  ASSERT_EQ(result.size(), W);
  // The last element is one of those outside the blocks.
  EXPECT_EQ(result[W - 1], whole[W - 1]);
  EXPECT_EQ(std::memcmp(result.data(), whole.data(), W * sizeof(double)), 0);
}

// In a ProbGradient value element 0 is the probability and element k + 1 the derivative for leaf
// k, keyed by leaf name. /short is too short for three leaves and is left out.
TEST(Gradients, UnpackGradientsNamesTheDerivatives) {
  auto rc = circuit_with_leaves<ProbGradient>({0.1, 0.2, 0.3}, 4);
  TargetValues values{{"/t", Vector{0.5, 0.1, 0.2, 0.3}}, {"/short", Vector{0.5, 0.1}}};
  auto unpacked = unpack_gradients(rc.leafs, values);
  ASSERT_EQ(unpacked.size(), 1u);
  EXPECT_EQ(unpacked.at("/t").probability, 0.5);
  EXPECT_EQ(unpacked.at("/t").gradients, (std::unordered_map<std::string, double>{{"l0", 0.1}, {"l1", 0.2}, {"l2", 0.3}}));

  rc.leafs[2].name = "l0";  // a later leaf wins a repeated name
  unpacked = unpack_gradients(rc.leafs, values);
  EXPECT_EQ(unpacked.at("/t").gradients, (std::unordered_map<std::string, double>{{"l0", 0.3}, {"l1", 0.2}}));
}

TEST(Gradients, AProductCircuitReportsItsDerivatives) {
  auto rc = circuit_with_leaves<ProbGradient>({0.5, 0.25, 0.9}, 4);
  rc.add_sum_product({{0, 1}}, "/t");
  auto grads = unpack_gradients(rc.leafs, rc.full_update());
  // 0.5 * 0.25; the derivatives are the other factor for each leaf, and 0 for leaf 2, which no
  // product reads.
  EXPECT_DOUBLE_EQ(grads.at("/t").probability, 0.125);
  EXPECT_DOUBLE_EQ(grads.at("/t").gradients.at("l0"), 0.25);
  EXPECT_DOUBLE_EQ(grads.at("/t").gradients.at("l1"), 0.5);
  EXPECT_DOUBLE_EQ(grads.at("/t").gradients.at("l2"), 0.0);
}

// fit_step returns pairs of leaf index and new probability. The cases follow p - lr * loss * g
// clamped to [0, 1]: 0.75 - 0.25 = 0.5, 0.25 - 0.5 is clamped to 0, and 0.75 + 0.5 is clamped to
// 1. A NaN gradient yields NaN.
TEST(Gradients, FitStepClampsAndLetsNanThrough) {
  struct Case {
    double p, lr, loss, g, expected;
  };
  for (const Case& c : {Case{0.75, 0.5, 1, 0.5, 0.5}, Case{0.25, 1, 1, 0.5, 0.0}, Case{0.75, 1, 1, -0.5, 1.0}}) {
    auto rc = circuit_with_leaves<ProbGradient>({c.p}, 2);
    auto steps = fit_step(rc.leafs, std::nullopt, {{"l0", c.g}}, c.lr, c.loss);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0], (std::pair<uint32_t, double>{0, c.expected})) << c.p << " " << c.g;
  }
  auto rc = circuit_with_leaves<ProbGradient>({0.5}, 2);
  auto nan = fit_step(rc.leafs, std::nullopt, {{"l0", kNaN}}, 1.0, 1.0);
  ASSERT_EQ(nan.size(), 1u);
  EXPECT_TRUE(std::isnan(nan[0].second));
}

// With no atom list, every leaf that has a gradient is stepped, in leaf order. An empty atom list
// selects none, an atom without a gradient is skipped, and no gradients give no steps.
TEST(Gradients, FitStepSelectsLeavesByAtomsAndGradients) {
  auto rc = circuit_with_leaves<ProbGradient>({0.5, 0.5, 0.5}, 4);
  const std::unordered_map<std::string, double> g{{"l2", 0.1}, {"l0", 0.1}};
  auto all = fit_step(rc.leafs, std::nullopt, g, 1.0, 1.0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first, 0u);
  EXPECT_EQ(all[1].first, 2u);
  EXPECT_TRUE(fit_step(rc.leafs, std::vector<std::string>{}, g, 1.0, 1.0).empty());
  auto chosen = fit_step(rc.leafs, std::vector<std::string>{"l1", "l2"}, g, 1.0, 1.0);
  ASSERT_EQ(chosen.size(), 1u);  // l1 has no gradient
  EXPECT_EQ(chosen[0].first, 2u);
  EXPECT_TRUE(fit_step(rc.leafs, std::nullopt, {}, 1.0, 1.0).empty());
}

}  // namespace
}  // namespace vemra
