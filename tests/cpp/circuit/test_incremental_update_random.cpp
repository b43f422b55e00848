// Randomized check of the incremental update: random DNF targets and inner
// nodes over random leaves, random leaf changes; after every round the values
// an incremental update has reported so far equal a full update and a direct
// recursive evaluation, for every semiring, with one pool worker and with all.
#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "circuit/reactive_circuit.h"
#include "circuit/reactive_testing.h"
#include "circuit/value_testing.h"

namespace vemra {
namespace {

using testing::add_leaf;
using testing::add_plain_node;
using testing::link;
using testing::show;

// 40 leaves, 300 DNF targets and 120 inner nodes, checked over 25 rounds of leaf changes; kCells
// and kLeaves together choose the circuit width.
constexpr int kLeaves = 40;
constexpr int kTargets = 300;
constexpr int kInner = 120;
constexpr int kRounds = 25;
constexpr std::size_t kCells = 8;

// About 4% of draws give exactly 0, 4% exactly 1 and 2% NaN, so edge cases recur often; the other
// 90% are uniform in [0, 1).
double random_probability(std::mt19937_64& rng) {
  const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  if (u < 0.04) return 0.0;
  if (u < 0.08) return 1.0;
  if (u < 0.10) return kNaN;
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

template <class S>
Vector random_probabilities(std::mt19937_64& rng, std::size_t W) {
  // The length comes from probabilities_for_width, since a semiring's probability vector need not
  // have W entries.
  const std::size_t n = probabilities_for_width<S>(W, 0.0).size();
  Vector p(n);
  for (std::size_t i = 0; i < n; ++i) p.set(i, random_probability(rng));
  return p;
}

// Skewed leaf choice: low indices are much more popular.
uint32_t random_leaf(std::mt19937_64& rng) {
  const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  // Squaring skews the choice: any u below 0.5 gives u² below 0.25 and an index below 10, so half
  // the draws land in the first quarter of the 40 leaves.
  return static_cast<uint32_t>(u * u * kLeaves);
}

template <class S>
ReactiveCircuit<S> random_circuit(uint64_t seed) {
  std::mt19937_64 rng(seed);
  ReactiveCircuit<S> rc(testing::width_for<S>(kCells, kLeaves), 0.001);
  for (int i = 0; i < kLeaves; ++i) add_leaf(rc, "l" + std::to_string(i), 0.5);
  // Every leaf is then given random probabilities at time 0.0.
  for (uint32_t i = 0; i < kLeaves; ++i) rc.update_leaf(i, random_probabilities<S>(rng, rc.value_size), 0.0);

  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int t = 0; t < kTargets; ++t) {
    // Zero to four products of one to three leaves each, so some targets have no products at all.
    std::vector<std::vector<uint32_t>> dnf(pick(0, 4));
    for (auto& product : dnf) {
      product.resize(pick(1, 3));
      for (auto& leaf : product) leaf = random_leaf(rng);
    }
    // t % 280 makes targets 280 to 299 reuse the names /t0 to /t19, giving those names a second
    // formula.
    rc.add_sum_product(dnf, "/t" + std::to_string(t % (kTargets - 20)));  // some names get two formulas
  }
  // Inner nodes: products of leaves and at most one earlier node each.
  for (int k = 0; k < kInner; ++k) {
    const uint32_t node = add_plain_node(rc);
    const int products = pick(1, 3);
    for (int p = 0; p < products; ++p) {
      std::vector<std::size_t> slots;
      // Zero to two leaf slots, so a product may be empty or consist only of its link.
      for (int i = pick(0, 2); i > 0; --i) slots.push_back(rc.structure.circuit(node).leaf_slot(random_leaf(rng)));
      const std::size_t index = rc.structure.circuit(node).add_product(slots);
      // Eight products in ten link to one node with a smaller index, so every edge points to an
      // earlier node and no cycle can form.
      if (pick(0, 9) < 8) link(rc, node, static_cast<uint32_t>(pick(0, static_cast<int>(node) - 1)), index);
    }
    // About one inner node in three is also named as a target.
    if (pick(0, 2) == 0) rc.target_nodes["/inner" + std::to_string(k)] = node;
  }
  // Nodes and edges were added directly, so the level schedule is dropped and leaf dependents are
  // recomputed before any update.
  rc.level_schedule.reset();
  rc.rebuild_dependents();
  return rc;
}

// The value of a node computed straight from the leaves, ignoring every memory.
template <class S>
Vector direct_value(const ReactiveCircuit<S>& rc, uint32_t node, std::unordered_map<uint32_t, Vector>& memo) {
  // The memo is shared by all targets in a round, so each node is evaluated once.
  if (auto hit = memo.find(node); hit != memo.end()) return hit->second;
  const AlgebraicCircuit& c = rc.structure.circuit(node);
  // Children first: an evaluation must not start another one from its resolver.
  std::unordered_map<uint32_t, Vector> children;
  for (const CircuitInput& in : c.inputs) {
    if (in.is_memory()) children[in.index] = direct_value(rc, rc.structure.edge(in.index).child, memo);
  }
  Vector v = c.template evaluate<S>([&](const CircuitInput& in) -> const Vector& {
    // Memory inputs read the child values computed above instead of the stored edge memory.
    return in.is_leaf() ? rc.leafs[in.index].value : children.at(in.index);
  });
  memo.emplace(node, v);
  return v;
}

// One run: the values reported per round (name -> latest value), flattened.
using Trace = std::vector<std::map<std::string, Vector>>;

template <class S>
Trace run(uint64_t seed) {
  ReactiveCircuit<S> incremental = random_circuit<S>(seed);
  // Copied before any update so both circuits start identical.
  ReactiveCircuit<S> full = incremental;
  std::map<std::string, Vector> latest;
  // The first full update seeds a value for every target, so later incremental rounds only
  // overwrite changed ones.
  for (auto& [name, value] : incremental.full_update()) latest[name] = value;
  full.full_update();

  // A separate random stream, so leaf changes do not depend on how many draws building the circuit
  // took.
  std::mt19937_64 rng(seed * 7919 + 1);
  Trace trace;
  for (int round = 0; round < kRounds; ++round) {
    const int kind = round % 4;  // nothing, one leaf, a few, all
    // Rounds cycle through 0, 1, 5 and 40 changes; in the last kind every leaf is updated once, in
    // index order.
    const int changes = kind == 0 ? 0 : kind == 1 ? 1 : kind == 2 ? 5 : kLeaves;
    for (int i = 0; i < changes; ++i) {
      const uint32_t leaf = kind == 3 ? static_cast<uint32_t>(i) : random_leaf(rng);
      const Vector p = random_probabilities<S>(rng, incremental.value_size);
      // The same probabilities and timestamp go to both copies, with time rising by one per round.
      incremental.update_leaf(leaf, p, 1.0 + round);
      full.update_leaf(leaf, p, 1.0 + round);
    }
    // pending is snapshotted because update empties it, as checked just below.
    const NodeSet marked = incremental.pending;
    for (auto& [name, value] : incremental.update()) {
      EXPECT_TRUE(marked.contains(incremental.target_nodes.at(name))) << name << " was not pending";
      latest[name] = value;
    }
    EXPECT_TRUE(incremental.pending.empty());

    const TargetValues everything = full.full_update();
    EXPECT_EQ(everything.size(), full.target_nodes.size());
    std::unordered_map<uint32_t, Vector> memo;
    for (const auto& [name, value] : everything) {
      EXPECT_TRUE(latest.contains(name)) << name;
      EXPECT_EQ(latest[name], value) << S::name << " round " << round << " " << name << ": incremental "
                                     << show(latest[name]) << ", full " << show(value);
      // The direct value is in the semiring's internal form and is converted with to_probabilities
      // on a clone before comparing.
      const Vector direct = S::to_probabilities(direct_value(full, full.target_nodes.at(name), memo).clone());
      EXPECT_EQ(direct, value) << S::name << " round " << round << " " << name << ": direct " << show(direct)
                               << ", full " << show(value);
    }
    // Every edge's stored memory must also match between the incremental and the full copy, not
    // just the reported values.
    for (uint32_t e = 0; e < full.structure.edges.size(); ++e) {
      EXPECT_EQ(*incremental.structure.edge(e).memory, *full.structure.edge(e).memory) << "edge " << e;
    }
    trace.push_back(latest);
  }
  return trace;
}

template <class S>
void check_semiring() {
  for (uint64_t seed : {1u, 2u}) {
    Trace one_worker;
    {
      // Limits TBB to one worker only inside this block; the second run uses the default
      // parallelism.
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
      one_worker = run<S>(seed);
    }
    const Trace all_workers = run<S>(seed);
    ASSERT_EQ(one_worker.size(), all_workers.size());
    for (std::size_t r = 0; r < one_worker.size(); ++r) {
      // Equal traces mean a single worker and all workers report the same values in every round.
      EXPECT_EQ(one_worker[r], all_workers[r]) << S::name << " seed " << seed << " round " << r;
    }
  }
}

TEST(IncrementalUpdateRandom, LogProb) { check_semiring<LogProb>(); }
TEST(IncrementalUpdateRandom, MaxProduct) { check_semiring<MaxProduct>(); }
TEST(IncrementalUpdateRandom, Fuzzy) { check_semiring<Fuzzy>(); }
TEST(IncrementalUpdateRandom, Boolean) { check_semiring<Boolean>(); }
TEST(IncrementalUpdateRandom, ProbGradient) { check_semiring<ProbGradient>(); }
TEST(IncrementalUpdateRandom, CriticalExplanation) { check_semiring<CriticalExplanation>(); }

}  // namespace
}  // namespace vemra
