/*
 * Checks how leaves are built, encoded per semiring and updated when their probabilities change.
 * FakeCircuit supplies just the fields update_leaf reads and writes, and circuit_with_leaf places
 * the leaf under test at a chosen index in a circuit of a chosen width. Each test calls
 * update_leaf and then inspects the leaf's stored value, its tracker's time and frequency, and the
 * pending set that receives the leaf's dependents. The cases cover the inclusive change threshold,
 * the encoding per semiring, the lengths each semiring accepts for a width, and refused updates
 * that throw while leaving all of these fields unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "circuit/leaf.h"
#include "circuit/value_testing.h"

namespace vemra {
namespace {

using testing::values_near;

// Used to show that NaN never counts as an unchanged value and never blocks an update.
const double kNan = std::numeric_limits<double>::quiet_NaN();
// Natural log of a probability, the form the LogProb and CriticalExplanation expectations are
// written in; L(0) is -inf.
double L(double p) { return std::log(p); }

// Just the fields update_leaf uses.
template <class S>
struct FakeCircuit {
  using Semiring = S;
  // Indexed by the leaf index given to update_leaf; circuit_with_leaf fills it up to the leaf
  // under test.
  std::vector<Leaf<S>> leafs;
  // A std::set, so a dependent marked twice appears once; tests compare it with an exact set after
  // a change.
  std::set<uint32_t> pending;
  // The 1e-3 default is what lets a move from 0.3 to 0.3003, whose log difference is below it,
  // count as unchanged.
  double update_threshold = 1e-3;
  // The width that encoding and the accepted lengths are checked against.
  uint64_t value_size = 1;
};

// Builds index + 1 leaves so that the leaf under test sits at position index and carries that
// index, which ProbGradient and CriticalExplanation write into the value. Only that last leaf gets
// dependents 4 and 7, so a change to it leaves pending as exactly {4, 7}.
template <class S>
FakeCircuit<S> circuit_with_leaf(Vector probabilities, uint64_t value_size = 1, uint64_t index = 0) {
  FakeCircuit<S> c;
  c.value_size = value_size;
  for (uint64_t i = 0; i <= index; ++i) c.leafs.push_back(make_leaf<S>(probabilities, 0.0, "x", i));
  c.leafs.back().dependents = {4, 7};
  return c;
}

TEST(Leaf, MakeLeaf) {
  // The frequency argument 2.5 seeds both update_frequency and the tracker's first state element,
  // as the next checks show.
  const Leaf<LogProb> leaf = make_leaf<LogProb>({0.3, 0.0}, 2.5, "rain", 4);
  EXPECT_EQ(leaf.name, "rain");
  // A probability of 0 is stored as -inf in the log form.
  EXPECT_TRUE(values_near(leaf.value, {L(.3), -kInf}));
  EXPECT_EQ(leaf.update_frequency, 2.5);
  EXPECT_EQ(leaf.tracker.state[0], 2.5);
  EXPECT_EQ(leaf.index, 4u);
  EXPECT_TRUE(leaf.dependents.empty());
  EXPECT_EQ(make_leaf<ProbGradient>({0.7}, 0, "p", 0).value, Vector({0.7}));
  // For a four-element CriticalExplanation value the first element, as a log, fills the first,
  // second and fourth positions, and the third holds the leaf index 9 rather than a probability.
  EXPECT_EQ(make_leaf<CriticalExplanation>({0.5, 0, 0, 0}, 0, "c", 9).value, Vector({L(.5), L(.5), 9, L(.5)}));
}

// The pair is a leaf and its complement: the second is named with a leading '-', takes index 1 and
// stores 1 - p in the semiring's encoding, which leaf_probabilities decodes back to 0.8.
TEST(Leaf, MakeLeafPair) {
  const auto [name, leaves] = make_leaf_pair<LogProb>("x", {0.2});
  EXPECT_EQ(name, "x");
  ASSERT_EQ(leaves.size(), 2u);
  EXPECT_EQ(leaves[0].name, "x");
  EXPECT_EQ(leaves[1].name, "-x");
  EXPECT_EQ(leaves[0].index, 0u);
  EXPECT_EQ(leaves[1].index, 1u);
  EXPECT_TRUE(values_near(leaves[0].value, {L(.2)}));
  EXPECT_TRUE(values_near(leaves[1].value, {L(.8)}));
  EXPECT_TRUE(values_near(leaf_probabilities(leaves[0]), {0.2}));
  EXPECT_TRUE(values_near(leaf_probabilities(leaves[1]), {0.8}));
  for (const auto& leaf : leaves) EXPECT_EQ(leaf.update_frequency, 0.0);

  // Boolean p = 0 gives 0 for the leaf and 1 for its complement.
  EXPECT_EQ(make_leaf_pair<Boolean>("b", {0.0}).second[1].value, Vector({1.0}));
  EXPECT_EQ(make_leaf_pair<Boolean>("b", {0.0}).second[0].value, Vector({0.0}));
  EXPECT_TRUE(values_near(make_leaf_pair<ProbGradient>("g", {0.3}).second[1].value, {0.7}));
  // The CriticalExplanation complement is the log form of every element, no blocks.
  EXPECT_TRUE(values_near(make_leaf_pair<CriticalExplanation>("c", {.2, .2, .2, .2}).second[1].value,
                          {L(.8), L(.8), L(.8), L(.8)}));
}

// A Fuzzy leaf stores the probability unchanged, so the check that no storage is shared shows
// leaf_probabilities returns a copy. For CriticalExplanation the logs are decoded, while the index
// 3 in the tag position passes through as is.
TEST(Leaf, LeafProbabilitiesHaveTheirOwnStorage) {
  const Leaf<Fuzzy> leaf = make_leaf<Fuzzy>({0.4}, 0, "f", 0);
  const Vector p = leaf_probabilities(leaf);
  EXPECT_EQ(p, Vector({0.4}));
  EXPECT_FALSE(p.shares_storage_with(leaf.value));
  const Leaf<CriticalExplanation> c = make_leaf<CriticalExplanation>({0.5, 0, 0, 0}, 0, "c", 3);
  EXPECT_TRUE(values_near(leaf_probabilities(c), {.5, .5, 3, .5}));
}

TEST(Leaf, ThresholdIsInclusive) {
  // Unchanged means equal lengths and every element within the threshold: 0.75 - 0.5 is exactly
  // 0.25, so it holds, and the next double above 0.75 breaks it.
  EXPECT_TRUE(leaf_value_unchanged({0.5}, {0.75}, 0.25));
  EXPECT_FALSE(leaf_value_unchanged({0.5}, {std::nextafter(0.75, 1.0)}, 0.25));
  // Two empty values count as unchanged, while a length mismatch counts as a change.
  EXPECT_TRUE(leaf_value_unchanged({}, {}, 0.25));
  EXPECT_FALSE(leaf_value_unchanged({0.5}, {0.5, 0.5}, 0.25));
  // -inf minus -inf is NaN, which fails the comparison, so a value of -inf never counts as
  // unchanged.
  EXPECT_FALSE(leaf_value_unchanged({-kInf}, {-kInf}, 0.25));
  // Any NaN element makes the value count as changed, even when both sides hold NaN in the same
  // place.
  EXPECT_FALSE(leaf_value_unchanged({kNan}, {kNan}, 0.25));
  EXPECT_FALSE(leaf_value_unchanged({0.5, 0.5}, {0.5, kNan}, 0.25));

  // The same through update_leaf, with a threshold the difference meets exactly.
  FakeCircuit<Fuzzy> c = circuit_with_leaf<Fuzzy>({0.5});
  c.update_threshold = 0.25;
  // The difference meets the threshold exactly, so the stored value stays 0.5.
  update_leaf(c, 0, {0.75}, 1.0);
  EXPECT_EQ(c.leafs[0].value, Vector({0.5}));
  // One step of a double past the threshold is a change, and the new value is stored unencoded,
  // since this leaf is Fuzzy.
  update_leaf(c, 0, {std::nextafter(0.75, 1.0)}, 1.0);
  EXPECT_EQ(c.leafs[0].value, Vector({std::nextafter(0.75, 1.0)}));
}

TEST(Leaf, UnchangedUpdateTouchesNothing) {
  FakeCircuit<LogProb> c = circuit_with_leaf<LogProb>({0.3});
  // Two real changes first, so the tracker has a time and a frequency that an unchanged update
  // could disturb.
  update_leaf(c, 0, {0.5}, 100.0);
  update_leaf(c, 0, {0.3}, 100.5);
  c.pending.clear();
  const Leaf<LogProb> before = c.leafs[0];
  update_leaf(c, 0, {0.3}, 200.0);
  update_leaf(c, 0, {0.3003}, 300.0);  // within 1e-3 in log space
  const Leaf<LogProb>& after = c.leafs[0];
  // Shared storage shows the value was not even replaced by an equal copy.
  EXPECT_TRUE(after.value.shares_storage_with(before.value));
  EXPECT_EQ(after.update_frequency, before.update_frequency);
  // The later times 200 and 300 never reach the tracker.
  EXPECT_EQ(after.tracker.last_time, 100.5);
  EXPECT_EQ(after.tracker.state, before.tracker.state);
  EXPECT_TRUE(c.pending.empty());
}

// Change times are passed to the tracker: the first change only records its time, so the frequency
// stays 0 while dependents are marked, and changes half a second apart give the same frequencies
// as the tracker's own worked example.
TEST(Leaf, ChangesFeedTheTrackerAndMarkDependents) {
  FakeCircuit<LogProb> c = circuit_with_leaf<LogProb>({0.3});
  update_leaf(c, 0, {0.4}, 100.0);
  EXPECT_EQ(c.leafs[0].update_frequency, 0.0);
  EXPECT_EQ(c.pending, (std::set<uint32_t>{4, 7}));
  update_leaf(c, 0, {0.5}, 100.5);
  EXPECT_NEAR(c.leafs[0].update_frequency, 2.0018165, 1e-6);
  update_leaf(c, 0, {0.6}, 101.0);
  EXPECT_NEAR(c.leafs[0].update_frequency, 1.9974922, 1e-6);
  EXPECT_TRUE(values_near(c.leafs[0].value, {L(.6)}));
}

TEST(Leaf, UpdatesThatAlwaysCountAsChanges) {
  // A length change: one value for every slot, then one per slot.
  FakeCircuit<Fuzzy> f = circuit_with_leaf<Fuzzy>({0.2}, 2);
  // The leaf was built with one value in a width-2 circuit, so the two-element value differs in
  // length and counts as a change although every element is equal.
  update_leaf(f, 0, {0.2, 0.2}, 1.0);
  EXPECT_EQ(f.leafs[0].value, Vector({0.2, 0.2}));
  EXPECT_EQ(f.leafs[0].tracker.last_time, 1.0);
  EXPECT_EQ(f.pending, (std::set<uint32_t>{4, 7}));

  // A LogProb leaf at probability 0 changes again with every 0 (-inf - -inf is NaN).
  FakeCircuit<LogProb> z = circuit_with_leaf<LogProb>({0.0});
  // The first update already counts, since the leaf holds -inf; the second also counts, and the
  // recorded time of 2.0 proves it.
  update_leaf(z, 0, {0.0}, 1.0);
  update_leaf(z, 0, {0.0}, 2.0);
  EXPECT_EQ(z.leafs[0].tracker.last_time, 2.0);

  // A Fuzzy leaf holding NaN changes on every update, NaN again included.
  FakeCircuit<Fuzzy> n = circuit_with_leaf<Fuzzy>({kNan});
  // Both NaN updates count, so the tracker records the later time 2.0.
  update_leaf(n, 0, {kNan}, 1.0);
  update_leaf(n, 0, {kNan}, 2.0);
  EXPECT_EQ(n.leafs[0].tracker.last_time, 2.0);
}

TEST(Leaf, AnUnusableTimestampStillAppliesTheValue) {
  FakeCircuit<LogProb> c = circuit_with_leaf<LogProb>({0.1});
  update_leaf(c, 0, {0.2}, 100.0);
  update_leaf(c, 0, {0.3}, 100.5);
  const double frequency = c.leafs[0].update_frequency;
  c.pending.clear();
  // A NaN time still stores the value and marks the dependents, but the frequency is kept as it
  // was.
  update_leaf(c, 0, {0.4}, kNan);
  EXPECT_TRUE(values_near(c.leafs[0].value, Vector{L(.4)}));
  EXPECT_EQ(c.pending, (std::set<uint32_t>{4, 7}));
  EXPECT_EQ(c.leafs[0].update_frequency, frequency);
  // A sound time afterwards produces a new finite frequency, so the filter was not left NaN.
  update_leaf(c, 0, {0.5}, 101.0);
  EXPECT_TRUE(std::isfinite(c.leafs[0].update_frequency));
  EXPECT_NE(c.leafs[0].update_frequency, frequency);
}

// Each case builds a leaf of eight 0.9 values, updates it once and compares the stored encoding.
// ProbGradient keeps element 0 as the probability and writes 1.0 at position index + 1 only when
// that position is inside the value; in these cases the length is the larger of the given length
// and value_size. CriticalExplanation with width 8 uses four blocks of two: the third holds the
// index 3, and one value fills every cell or two values fill one block each.
TEST(Leaf, EncodingPerSemiring) {
  struct Case {
    std::string label;
    SemiringKind kind;
    uint64_t value_size, index;
    Vector new_value, stored;
  };
  const std::vector<Case> cases = {
      {"LogProb keeps the given length", SemiringKind::LogProb, 2, 0, {0.5, 0.25}, {L(.5), L(.25)}},
      {"LogProb keeps one value for every slot", SemiringKind::LogProb, 2, 0, {0.5}, {L(.5)}},
      {"Boolean", SemiringKind::Boolean, 2, 0, {0.5, kNan}, {1, 0}},
      {"ProbGradient reads element 0 and places the slot", SemiringKind::ProbGradient, 1, 0, {0.3, 0.9, 0.9},
       {0.3, 1.0, 0.0}},
      {"ProbGradient widens to value_size", SemiringKind::ProbGradient, 4, 0, {0.3}, {0.3, 1.0, 0.0, 0.0}},
      {"ProbGradient slot beyond the width", SemiringKind::ProbGradient, 4, 5, {0.3}, {0.3, 0.0, 0.0, 0.0}},
      {"Critical one value fills every cell", SemiringKind::CriticalExplanation, 8, 3, {0.5},
       {L(.5), L(.5), L(.5), L(.5), 3, 3, L(.5), L(.5)}},
      {"Critical one value per cell", SemiringKind::CriticalExplanation, 8, 3, {0.5, 0.25},
       {L(.5), L(.25), L(.5), L(.25), 3, 3, L(.5), L(.25)}},
  };
  for (const Case& c : cases)
    visit_semiring(c.kind, [&](auto policy) {
      using S = decltype(policy);
      // Eight starting values so that a leaf exists at position index for every case, with a value
      // different from the one each update brings.
      FakeCircuit<S> circuit = circuit_with_leaf<S>({0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9}, c.value_size, c.index);
      update_leaf(circuit, uint32_t(c.index), c.new_value, 1.0);
      EXPECT_TRUE(values_near(circuit.leafs[c.index].value, c.stored)) << c.label;
    });
}

// With value_size 1 the slot at index + 1 lies outside the value, so only the probability is
// stored. Raising value_size and updating with the same probability adds the 1.0 at position 1,
// because the encoded value now differs.
TEST(Leaf, ProbGradientSlotAppearsOnceTheWidthGrows) {
  FakeCircuit<ProbGradient> c = circuit_with_leaf<ProbGradient>({0.7});
  EXPECT_EQ(c.leafs[0].value, Vector({0.7}));
  c.value_size = 2;
  update_leaf(c, 0, {0.7}, 1.0);
  EXPECT_EQ(c.leafs[0].value, Vector({0.7, 1.0}));
}

// An update that cannot be applied throws and leaves the circuit as it was.
template <class S>
void expect_refused(FakeCircuit<S> c, uint32_t leaf_index, Vector new_value) {
  // The time 50 lets the check below see that the refused update at 60 never reached the tracker.
  update_leaf(c, 0, {0.0}, 50.0);  // a first change, so the tracker has a time
  const Vector value = c.leafs[0].value;
  const double frequency = c.leafs[0].update_frequency;
  // A marker entry, so that any marking of the dependents 4 and 7 would show up.
  c.pending = {1};
  EXPECT_THROW(update_leaf(c, leaf_index, new_value, 60.0), InternalError) << S::name;
  EXPECT_TRUE(c.leafs[0].value.shares_storage_with(value)) << S::name;
  EXPECT_EQ(c.leafs[0].update_frequency, frequency);
  EXPECT_EQ(c.leafs[0].tracker.last_time, 50.0) << S::name;
  EXPECT_EQ(c.pending, (std::set<uint32_t>{1}));
}

TEST(Leaf, RefusedUpdatesChangeNothing) {
  // The refused cases: index 1 past the only leaf, an index far past the end, an empty
  // ProbGradient value that has no element 0, and CriticalExplanation values of length 3, 0 and 8
  // in a width-8 circuit, which accepts only 2 or 1.
  expect_refused(circuit_with_leaf<LogProb>({0.5}), 1, {0.5});
  expect_refused(circuit_with_leaf<Boolean>({0.5}), 4000000000u, {0.5});
  expect_refused(circuit_with_leaf<ProbGradient>({0.5}, 3), 0, {});
  expect_refused(circuit_with_leaf<CriticalExplanation>({.5, .5, .5, .5, .5, .5, .5, .5}, 8), 0, {.5, .5, .5});
  expect_refused(circuit_with_leaf<CriticalExplanation>({.5, .5, .5, .5, .5, .5, .5, .5}, 8), 0, {});
  expect_refused(circuit_with_leaf<CriticalExplanation>({.5, .5, .5, .5, .5, .5, .5, .5}, 8), 0,
                 {.5, .5, .5, .5, .5, .5, .5, .5});
}

// The lengths a leaf takes are those the circuit's evaluation can read.
TEST(Leaf, LengthsALeafTakes) {
  struct Case {
    SemiringKind kind;
    uint64_t value_size;
    std::size_t length;
    bool taken;
  };
  const std::vector<Case> cases = {
      {SemiringKind::LogProb, 4, 4, true},          {SemiringKind::LogProb, 4, 1, true},
      {SemiringKind::MaxProduct, 4, 3, false},      {SemiringKind::MaxProduct, 4, 0, false},
      {SemiringKind::LogProb, 0, 0, true},          {SemiringKind::LogProb, 0, 1, true},
      {SemiringKind::Fuzzy, 2, 2, true},            {SemiringKind::Fuzzy, 2, 1, false},
      {SemiringKind::Boolean, 2, 3, false},         {SemiringKind::Boolean, 0, 0, true},
      {SemiringKind::Boolean, 0, 1, false},         {SemiringKind::ProbGradient, 5, 1, true},
      {SemiringKind::ProbGradient, 5, 9, true},     {SemiringKind::ProbGradient, 5, 0, false},
      {SemiringKind::CriticalExplanation, 8, 2, true}, {SemiringKind::CriticalExplanation, 8, 1, true},
      {SemiringKind::CriticalExplanation, 8, 8, false},
  };
  for (const Case& c : cases) {
    visit_semiring(c.kind, [&](auto policy) {
      using S = decltype(policy);
      const std::string label = std::string(S::name) + " W=" + std::to_string(c.value_size) +
                                " length " + std::to_string(c.length);
      EXPECT_EQ(takes_probabilities<S>(c.length, c.value_size), c.taken) << label;
      EXPECT_EQ((LeafLengths{c.kind, c.value_size}.takes(c.length)), c.taken) << label;
      // The leaf starts with value_size elements, an empty vector when W is 0.
      FakeCircuit<S> circuit = circuit_with_leaf<S>(Vector(c.value_size, 0.5), c.value_size);
      if (c.taken) {
        EXPECT_NO_THROW(update_leaf(circuit, 0, Vector(c.length, 0.25), 1.0)) << label;
      } else {
        EXPECT_THROW(update_leaf(circuit, 0, Vector(c.length, 0.25), 1.0), RefusedInput) << label;
        // No time is recorded, so a refused length is rejected before the tracker sees the update.
        EXPECT_FALSE(circuit.leafs[0].tracker.last_time.has_value()) << label;
      }
    });
  }
  EXPECT_EQ((LeafLengths{SemiringKind::LogProb, 4}.describe()), "4 or 1");
  EXPECT_EQ((LeafLengths{SemiringKind::Fuzzy, 4}.describe()), "4");
  EXPECT_EQ((LeafLengths{SemiringKind::ProbGradient, 4}.describe()), "at least 1");
  EXPECT_EQ((LeafLengths{SemiringKind::CriticalExplanation, 8}.describe()), "2 or 1");
  // Here W / 4 is 1, the same as the single-value length, so describe lists one option.
  EXPECT_EQ((LeafLengths{SemiringKind::CriticalExplanation, 4}.describe()), "1");
}

}  // namespace
}  // namespace vemra
