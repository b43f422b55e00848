// Leaves, channels, listeners, thresholds and parameter groups that a
// compile sets up, in every semiring.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "compiler/compiler_testing.h"
#include "language/vemra/source_setup.h"

namespace vemra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using namespace vemra::testing;

template <class S>
class SourceSetup : public ::testing::Test {};
// The fixture is empty; TYPED_TEST_SUITE runs every test below once for each type in
// AllSemiringTypes, so each expectation must hold whatever semiring S is.
TYPED_TEST_SUITE(SourceSetup, AllSemiringTypes);

// Returns the keys of model.manager.channels in the map's own iteration order. Tests with a single
// channel use ElementsAre, and tests with several use UnorderedElementsAre, so none of them
// depends on that order.
template <class S>
std::vector<std::string> channel_names(const CompiledModel<S>& model) {
  std::vector<std::string> names;
  for (const auto& [name, sender] : model.manager.channels) names.push_back(name);
  return names;
}

// A Probability source gives two leaves, the atom and its "-" complement. Every slot of the first
// starts at 0.0 and every slot of the second at 1.0. The source gets one pair listener on its
// channel, no categorical listener and no threshold entry.
TYPED_TEST(SourceSetup, ProbabilitySourceGetsLeafComplementAndPairListener) {
  using S = TypeParam;
  auto model = compile_ok<S>(R"(a <- source("/a", Probability).)");
  EXPECT_THAT(leaf_names(model), ElementsAre("a", "-a"));
  EXPECT_TRUE(all_slots(slot_probabilities(model, 0), kSlots<S>, 0.0));
  EXPECT_TRUE(all_slots(slot_probabilities(model, 1), kSlots<S>, 1.0));
  EXPECT_THAT(channel_names(model), ElementsAre("/a"));
  ASSERT_EQ(model.manager.pair_listeners.size(), 1u);
  EXPECT_EQ(model.manager.pair_listeners[0].channel, "/a");
  EXPECT_THAT(model.manager.categorical_listeners, IsEmpty());
  EXPECT_THAT(model.threshold_registry, IsEmpty());
  EXPECT_EQ(model.value_size, kWidth<S>);
}

// The comparison t > 20 is written twice but registered once. Entries follow the order in which
// comparisons first appear (20, then 5). Two thresholds give three interval leaves; only u_t_0
// starts at 1.0.
TYPED_TEST(SourceSetup, ComparedNumberSourceGetsIntervalLeavesAndSplitListener) {
  using S = TypeParam;
  auto model = compile_ok<S>(R"(
    t <- source("/t", Number).
    hot if t > 20.   # registered once although written twice
    cold if t < 5.
    alarm if t > 20 and cold.)");
  ASSERT_EQ(model.threshold_registry.count("t"), 1u);
  EXPECT_THAT(model.threshold_registry.at("t"),
              ElementsAre(ThresholdEntry{20, true, "t_gt_20"}, ThresholdEntry{5, false, "t_lt_5"}));
  EXPECT_THAT(leaf_names(model), ElementsAre("u_t_0", "u_t_1", "u_t_2"));
  EXPECT_TRUE(all_slots(slot_probabilities(model, 0), kSlots<S>, 1.0));
  EXPECT_TRUE(all_slots(slot_probabilities(model, 1), kSlots<S>, 0.0));
  EXPECT_TRUE(all_slots(slot_probabilities(model, 2), kSlots<S>, 0.0));
  // A compared Number source is served by a categorical listener over its interval leaves, not by
  // a pair listener.
  ASSERT_EQ(model.manager.categorical_listeners.size(), 1u);
  EXPECT_EQ(model.manager.categorical_listeners[0].channel, "/t");
  EXPECT_THAT(model.manager.pair_listeners, IsEmpty());
  EXPECT_THAT(channel_names(model), ElementsAre("/t"));
}

TYPED_TEST(SourceSetup, ThresholdRegistryCases) {
  using S = TypeParam;
  struct Case {
    const char* model;
    const char* atom;
    std::vector<ThresholdEntry> entries;
    std::vector<std::string> leaves;
  };
  // Each case names one atom and lists its registry entries and the model's full leaf list. An
  // empty leaf list means no interval leaves, no listener and no channel at all.
  const std::vector<Case> cases = {
      // One threshold with both operators: two entries, two intervals.
      {R"(t <- source("/t", Density). a if t > 20. b if t < 20.)", "t",
       {{20, true, "t_gt_20"}, {20, false, "t_lt_20"}}, {"u_t_0", "u_t_1"}},
      // The comparison's atom text differs from the source's: nothing applies.
      {R"(temp(a,b) <- source("/t", Number). hot if temp(a, b) > 20.)", "temp(a,b)", {}, {}},
      // A Density source that no rule compares: an empty entry and nothing else.
      {R"(d <- source("/d", Density). x if y.)", "d", {}, {}},
      // A comparison with variables instantiated per source; a ground one of
      // the same name comes first and stays alone.
      {R"(temp(a) <- source("/a", Number). temp(b) <- source("/b", Number).
          hot(X) if temp(X) > 20. warm if temp(a) > 20.)",
       "temp(a)", {{20, true, "temp_a_gt_20"}}, {"u_temp_a_0", "u_temp_a_1", "u_temp_b_0", "u_temp_b_1"}},
      {R"(temp(a) <- source("/a", Number). temp(b) <- source("/b", Number).
          hot(X) if temp(X) > 20. warm if temp(a) > 20.)",
       "temp(b)", {{20, true, "temp_b_gt_20"}}, {"u_temp_a_0", "u_temp_a_1", "u_temp_b_0", "u_temp_b_1"}},
      // Ground comparisons come before instantiated ones, whatever the rule
      // order.
      {R"(temp(a) <- source("/a", Number). hot(X) if temp(X) > 30. warm if temp(a) > 20.)", "temp(a)",
       {{20, true, "temp_a_gt_20"}, {30, true, "temp_a_gt_30"}}, {"u_temp_a_0", "u_temp_a_1", "u_temp_a_2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    auto model = compile_ok<S>(c.model);
    // The atom must be present in the registry even when its entry list is empty, as with the
    // uncompared Density source and the comparison whose atom text does not match.
    ASSERT_EQ(model.threshold_registry.count(c.atom), 1u);
    EXPECT_EQ(model.threshold_registry.at(c.atom), c.entries);
    EXPECT_EQ(leaf_names(model), c.leaves);
    // This uses integer division: 2 leaves give 1 listener, 4 leaves (temp(a) and temp(b)) give 2,
    // and 3 leaves (temp(a) with two thresholds) give 1. It holds only because each case has one
    // listener per compared source.
    EXPECT_EQ(model.manager.categorical_listeners.size(), c.leaves.empty() ? 0u : c.leaves.size() / 2);
    if (c.leaves.empty()) {
      EXPECT_THAT(channel_names(model), IsEmpty());
    }
  }
}

// The Categorical source is declared first, yet its category leaves come after every other
// source's leaves: a, -a, then red and green. Category slots start at 0.0.
TYPED_TEST(SourceSetup, CategoryLeavesFollowAllSourceLeaves) {
  using S = TypeParam;
  auto model = compile_ok<S>(R"(
    {red, green} <- source("/colour", Categorical).
    a <- source("/a", Boolean).)");
  EXPECT_THAT(leaf_names(model), ElementsAre("a", "-a", "red", "green"));
  EXPECT_TRUE(all_slots(slot_probabilities(model, 2), kSlots<S>, 0.0));
  EXPECT_TRUE(all_slots(slot_probabilities(model, 3), kSlots<S>, 0.0));
  EXPECT_EQ(model.manager.categorical_listeners.size(), 1u);
  EXPECT_EQ(model.manager.pair_listeners.size(), 1u);
  EXPECT_THAT(channel_names(model), UnorderedElementsAre("/a", "/colour"));
}

TYPED_TEST(SourceSetup, RepeatedAtomsAndACategoricalSourceWithoutCategoriesAreSetUpAsDeclared) {
  using S = TypeParam;
  // An atom declared by two Number sources gets leaves and a listener twice
  // and one registry entry; a categorical source without categories still
  // gets its channel and a listener over no leaves.
  auto model = compile_ok<S>(R"(
    {,} <- source("/none", Categorical).
    t <- source("/t1", Number).
    t <- source("/t2", Number).
    hot if t > 20.)");
  // Each Number source declaring t adds its own u_t_0 and u_t_1, so leaf names are not unique
  // across sources.
  EXPECT_THAT(leaf_names(model), ElementsAre("u_t_0", "u_t_1", "u_t_0", "u_t_1"));
  ASSERT_EQ(model.categorical_sources.size(), 1u);
  EXPECT_THAT(model.categorical_sources[0].categories, IsEmpty());
  // The listener order is the two Number sources in declaration order, then the category-less
  // categorical source last, although it was declared first.
  ASSERT_EQ(model.manager.categorical_listeners.size(), 3u);
  EXPECT_EQ(model.manager.categorical_listeners[0].channel, "/t1");
  EXPECT_EQ(model.manager.categorical_listeners[1].channel, "/t2");
  EXPECT_EQ(model.manager.categorical_listeners[2].channel, "/none");
  EXPECT_THAT(channel_names(model), UnorderedElementsAre("/none", "/t1", "/t2"));
  EXPECT_THAT(model.threshold_registry,
              ElementsAre(::testing::Pair("t", ElementsAre(ThresholdEntry{20, true, "t_gt_20"}))));
}

// Only ground heads get cause leaves here; q(X) with a variable adds none. Causes are numbered per
// head text, so p(a) gets cause_0 and cause_1. Groups key on predicate and cause index, so p(a)'s
// and p(b)'s first causes share "p#0".
TYPED_TEST(SourceSetup, GroundCauseLeavesCountPerHeadTextAndGroupByPredicate) {
  using S = TypeParam;
  auto model = compile_ok<S>(R"(
    p(a) <- P(0.3) if x.
    p(a) <- P(0.6) if y.
    p(b) <- P(0.4).
    q(X) <- P(0.5) if r(X).
    s if x.)");
  EXPECT_THAT(leaf_names(model), ElementsAre("p_a_cause_0", "-p_a_cause_0", "p_a_cause_1", "-p_a_cause_1",
                                             "p_b_cause_0", "-p_b_cause_0"));
  const double p[] = {0.3, 0.6, 0.4};
  for (size_t i = 0; i < 3; ++i) {
    // Leaf 2i holds encoded<S>(p[i]) and leaf 2i+1 holds complement_of<S>(p[i]); for example,
    // leaves 4 and 5 hold 0.4 and its complement.
    EXPECT_TRUE(all_slots(slot_probabilities(model, 2 * i), kSlots<S>, encoded<S>(p[i])));
    EXPECT_TRUE(all_slots(slot_probabilities(model, 2 * i + 1), kSlots<S>, complement_of<S>(p[i])));
  }
  EXPECT_THAT(model.parameter_groups,
              UnorderedElementsAre(std::pair<const std::string, std::vector<std::string>>{"p#0", {"p_a_cause_0", "p_b_cause_0"}},
                                   std::pair<const std::string, std::vector<std::string>>{"p#1", {"p_a_cause_1"}}));
}

// Neither a statement with an unknown keyword nor a brace-less source of kind Categorical adds a
// source, a leaf or an error; the compile still succeeds with only c.
TYPED_TEST(SourceSetup, UnknownStatementsAndSourceKindsAreIgnored) {
  using S = TypeParam;
  // A misspelt keyword, and a source statement with the kind Categorical.
  auto model = compile_ok<S>(R"(
    a <- sauce("/a", Probability).
    b <- source("/b", Categorical).
    c <- source("/c", Probability).)");
  EXPECT_THAT(leaf_names(model), ElementsAre("c", "-c"));
  ASSERT_EQ(model.sources.size(), 1u);
  EXPECT_EQ(model.sources[0].atom, "c");
}

// This bypasses a compile and calls setup_sources on a hand-built model. A Categorical entry in
// model.sources must raise InternalError rather than be skipped the way the source text's one is.
TEST(SourceSetupInvariant, SourceOfKindCategoricalIsAnInternalFailure) {
  CompiledModel<LogProb> model(make_shared_circuit<LogProb>(1, 1e-3));
  model.value_size = 1;
  model.sources = {Source{"a", "/a", DataType::Probability}, Source{"c", "/c", DataType::Categorical}};
  EXPECT_THROW(setup_sources(model), InternalError);
}

}  // namespace
}  // namespace vemra
