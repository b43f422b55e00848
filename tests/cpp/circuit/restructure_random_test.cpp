// Random targets, then random lifts and drops: after every move the
// structural invariants hold, no target's value changes, and after random
// leaf changes the incremental update agrees with a full update.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "circuit/restructure.h"
#include "restructure_testing.h"

namespace vemra {
namespace {

using namespace restructure_testing;

constexpr uint32_t kLeaves = 7;
constexpr int kTargets = 4;
constexpr int kMoves = 30;
constexpr int kSeeds = 12;

std::vector<std::vector<uint32_t>> random_formula(std::mt19937& rng) {
  std::vector<std::vector<uint32_t>> formula(1 + rng() % 4);
  for (auto& product : formula) {
    const std::size_t size = 1 + rng() % 3;
    while (product.size() < size) {
      const uint32_t leaf_index = rng() % kLeaves;
      if (std::find(product.begin(), product.end(), leaf_index) == product.end()) product.push_back(leaf_index);
    }
  }
  return formula;
}

// `seen` takes the values an update reported, on top of what it held.
void take(TargetValues& seen, const TargetValues& reported) {
  for (const auto& [name, value] : reported) seen.insert_or_assign(name, value);
}

::testing::AssertionResult same_targets(const TargetValues& actual, const TargetValues& expected) {
  if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "target counts differ";
  for (const auto& [name, value] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) return ::testing::AssertionFailure() << name << " missing";
    if (!close_values(it->second, value)) {
      return ::testing::AssertionFailure() << name << ": " << describe(it->second) << " vs " << describe(value);
    }
  }
  return ::testing::AssertionSuccess();
}

// Every edge holds the value its child has now, as a full update computes it.
template <class S>
::testing::AssertionResult memories_current(const ReactiveCircuit<S>& rc) {
  ReactiveCircuit<S> recomputed = rc;
  recomputed.full_update();
  for (uint32_t e = 0; e < rc.structure.edges.size(); ++e) {
    if (!rc.structure.contains_edge(e)) continue;
    const Vector& held = *rc.structure.edges[e].memory;
    const Vector& fresh = *recomputed.structure.edges[e].memory;
    if (!close_values(held, fresh)) {
      return ::testing::AssertionFailure() << "edge " << e << " to node " << rc.structure.edges[e].child
                                           << " holds " << describe(held) << ", not " << describe(fresh);
    }
  }
  return ::testing::AssertionSuccess();
}

template <class S>
void run_random_moves(bool keep_tree, unsigned seed) {
  SCOPED_TRACE(std::string(S::name) + (keep_tree ? " keep_tree" : " dag") + " seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> probability(0.05, 0.95);
  const uint64_t width = std::is_same_v<S, ProbGradient> ? kLeaves + 1 : 2;
  ReactiveCircuit<S> rc(width, 0.001);
  for (uint32_t i = 0; i < kLeaves; ++i) append_leaf(rc, "l" + std::to_string(i), probability(rng));
  std::vector<std::vector<std::vector<uint32_t>>> formulas;
  for (int t = 0; t < kTargets; ++t) {
    // Formulas seen before, and formulas that hold an earlier one times a
    // leaf, give merging work: equal nodes, and targets under other nodes.
    const unsigned kind = formulas.empty() ? 0 : rng() % 4;
    if (kind == 1) {
      formulas.push_back(formulas[rng() % formulas.size()]);
    } else if (kind == 2) {
      auto extended = formulas[rng() % formulas.size()];
      const uint32_t extra = rng() % kLeaves;
      for (auto& product : extended) {
        if (std::find(product.begin(), product.end(), extra) == product.end()) product.push_back(extra);
      }
      formulas.push_back(extended);
    } else if (kind == 3) {
      formulas.push_back({{static_cast<uint32_t>(rng() % kLeaves)}});
    } else {
      formulas.push_back(random_formula(rng));
    }
    rc.add_sum_product(formulas.back(), "/t" + std::to_string(t));
  }
  TargetValues expected = rc.full_update();
  TargetValues seen = expected;
  double now = 1.0;

  for (int move = 0; move < kMoves; ++move) {
    const uint32_t leaf_index = rng() % (kLeaves + 1);  // now and then a leaf no node reads
    const bool lift = rng() % 2 == 0;
    SCOPED_TRACE((lift ? "lift " : "drop ") + std::to_string(leaf_index) + " at move " + std::to_string(move));
    if (lift) {
      lift_leaf(rc, leaf_index, keep_tree);
    } else {
      drop_leaf(rc, leaf_index, keep_tree);
    }
    expect_invariants(rc);
    if (::testing::Test::HasFailure()) return;

    // What the move marked is enough: an incremental update changes no
    // target and leaves every memory current; a full update agrees.
    take(seen, rc.update());
    ASSERT_TRUE(same_targets(seen, expected));
    ASSERT_TRUE(memories_current(rc));
    ReactiveCircuit<S> recomputed = rc;
    ASSERT_TRUE(same_targets(recomputed.full_update(), expected));

    for (int change = 0; change < 2; ++change) {
      const uint32_t changed = rng() % kLeaves;
      rc.update_leaf(changed, probabilities_of_width<S>(rc.value_size, probability(rng)), now += 1.0);
    }
    take(seen, rc.update());
    ASSERT_TRUE(memories_current(rc));
    expected = rc.full_update();
    ASSERT_TRUE(same_targets(seen, expected));
  }
}

template <class S>
class RandomMoves : public ::testing::Test {};
using MovedSemirings = ::testing::Types<LogProb, MaxProduct, Fuzzy, Boolean, ProbGradient>;
TYPED_TEST_SUITE(RandomMoves, MovedSemirings);

TYPED_TEST(RandomMoves, KeepInvariantsValuesAndIncrementalUpdates) {
  for (const bool keep_tree : {false, true}) {
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
      run_random_moves<TypeParam>(keep_tree, seed);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace vemra
