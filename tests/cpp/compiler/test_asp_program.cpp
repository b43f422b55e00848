/*
 * Tests generate_asp_program, which turns one model's declarations into the ASP program text for a
 * single target. Model owns rules, sources, categorical sources, targets and a threshold registry,
 * and builds the DeclaredModel view that is handed to the writer. weather_model and kitchen_model
 * build two fixed examples by hand. parsed builds the same models from statements through the
 * parsers, so the two routes can be compared. Most tests pin the whole text: choices for sources,
 * interval choices with their threshold atoms, bridge lines, rules with cause atoms, and a last
 * constraint on the chosen target. One test also solves a program into its clauses.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "circuit/errors.h"
#include "language/asp.h"
#include "language/vemra/asp_program.h"

namespace vemra {
namespace {

using ::testing::HasSubstr;

// Every test source uses the channel "/s"; the tests vary only the atom and the kind.
Source source(std::string atom, DataType kind) { return Source{std::move(atom), "/s", kind}; }

// A rule without a probability gets no cause atom or counter, as ClauseCountersPerExactHead shows.
Rule rule(std::string head, std::vector<std::string> literals,
          std::optional<double> probability = std::nullopt,
          std::vector<Comparison> comparisons = {}) {
  Rule r;
  r.probability = probability;
  r.head = std::move(head);
  r.literals = std::move(literals);
  r.comparisons = std::move(comparisons);
  return r;
}

// The declarations of one model, owned, with the view the writer reads.
struct Model {
  std::vector<Rule> rules;
  std::vector<Source> sources;
  std::vector<CategoricalSource> categorical_sources;
  std::vector<Target> targets;
  // Maps a source atom to its thresholds. In these tests the flag is true for the ">" entries and
  // false for the "<" ones.
  ThresholdRegistry registry;

  // target picks which Target's constraint ends the program; an index past the end throws
  // InternalError.
  std::string program(std::size_t target = 0) const {
    return generate_asp_program(
        DeclaredModel{rules, sources, categorical_sources, targets, registry}, target);
  }
};

// rain, temp > 30, {sunny, cloudy}; wet <- P(0.3) if rain and not sunny.
Model weather_model() {
  Model m;
  m.sources = {source("rain", DataType::Probability), source("temp", DataType::Number)};
  m.categorical_sources = {CategoricalSource{{"sunny", "cloudy"}, "/w/sky"}};
  m.rules = {rule("wet", {"rain", "not sunny"}, 0.3),
             rule("hot", {"temp_gt_30"}, std::nullopt,
                  {Comparison{"temp", "temp_gt_30", 30.0, '>', false}})};
  m.targets = {Target{"wet", "/wet"}};
  // One threshold at 30 splits temp into two intervals, u_temp_0 and u_temp_1; "> 30" is the upper
  // one, so the program gets temp_gt_30 :- u_temp_1.
  m.registry["temp"] = {ThresholdEntry{30.0, true, "temp_gt_30"}};
  return m;
}

TEST(AspProgram, WeatherExample) {
  // rain is used in a rule body, so it becomes a free choice. The cause atom wet_cause_0 is free
  // too, and the last line keeps only the models in which wet holds.
  EXPECT_EQ(weather_model().program(),
            "{rain}.\n"
            "1 { u_temp_0 ; u_temp_1 } 1.\n"
            "temp_gt_30 :- u_temp_1.\n"
            "1 { sunny ; cloudy } 1.\n"
            "{wet_cause_0}.\n"
            "wet :- wet_cause_0, rain, not sunny.\n"
            "hot :- temp_gt_30.\n"
            ":- not wet.\n");
}

TEST(AspProgram, WeatherExampleSolvesIntoItsClauses) {
  Expected<Dnf> result = solve_stable_models(weather_model().program(), std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error();
  Dnf dnf = std::move(result).value();
  // The constraint ":- not wet." makes wet hold in every model, so its literal adds nothing to the
  // clauses.
  remove_atom_literals(dnf, "wet");
  // wet needs its cause, rain and cloudy; the temperature stays free.
  for (DnfClause& clause : dnf) std::sort(clause.begin(), clause.end());
  std::sort(dnf.begin(), dnf.end());
  // There are two stable models, one per temperature interval. hot and temp_gt_30 follow u_temp_1,
  // and atoms that are false appear with a leading "-".
  EXPECT_EQ(dnf, (Dnf{{"-hot", "-sunny", "-temp_gt_30", "-u_temp_1", "cloudy", "rain", "u_temp_0",
                       "wet_cause_0"},
                      {"-sunny", "-u_temp_0", "cloudy", "hot", "rain", "temp_gt_30",
                       "u_temp_1", "wet_cause_0"}}));
}

// temp(kitchen), temp(garage) > 30; hot(R) <- P(0.8) if room(R) and temp(R) > 30.
Model kitchen_model() {
  Model m;
  m.sources = {source("temp(kitchen)", DataType::Number),
               source("temp(garage)", DataType::Number)};
  // The comparison on temp(R) has a variable. The writer bridges vemra_temp_gt_30(R) to each
  // ground source's own threshold atom, one bridge line per room.
  m.rules = {rule("room(kitchen)", {}), rule("room(garage)", {}),
             rule("hot(R)", {"room(R)", "vemra_temp_gt_30(R)"}, 0.8,
                  {Comparison{"temp(R)", "vemra_temp_gt_30(R)", 30.0, '>', true}})};
  m.targets = {Target{"hot(kitchen)", "/hot/kitchen"}};
  // Registry keys are ground source atoms. The interval atoms derive from them: "temp(kitchen)"
  // gives u_temp_kitchen_0 and u_temp_kitchen_1.
  m.registry["temp(kitchen)"] = {ThresholdEntry{30.0, true, "temp_kitchen_gt_30"}};
  m.registry["temp(garage)"] = {ThresholdEntry{30.0, true, "temp_garage_gt_30"}};
  return m;
}

TEST(AspProgram, KitchenExample) {
  // Facts are written as they are. The cause of a rule with variables becomes a choice conditioned
  // on room(R) only, without the comparison atom.
  EXPECT_EQ(kitchen_model().program(),
            "1 { u_temp_kitchen_0 ; u_temp_kitchen_1 } 1.\n"
            "temp_kitchen_gt_30 :- u_temp_kitchen_1.\n"
            "1 { u_temp_garage_0 ; u_temp_garage_1 } 1.\n"
            "temp_garage_gt_30 :- u_temp_garage_1.\n"
            "vemra_temp_gt_30(kitchen) :- temp_kitchen_gt_30.\n"
            "vemra_temp_gt_30(garage) :- temp_garage_gt_30.\n"
            "room(kitchen).\n"
            "room(garage).\n"
            "{hot_cause_0(R)} :- room(R).\n"
            "hot(R) :- hot_cause_0(R), room(R), vemra_temp_gt_30(R).\n"
            ":- not hot(kitchen).\n");
}

// The same examples from model statements, as the parsers record them.
Model parsed(std::initializer_list<std::string_view> statements, ThresholdRegistry registry) {
  // The parsers are tried in order: categorical, source, target, rule. The first one that accepts
  // a statement wins; a statement none accepts fails the test, and the loop goes on.
  Model m;
  for (std::string_view statement : statements) {
    if (auto c = parse_categorical_source(statement)) {
      m.categorical_sources.push_back(std::move(*c));
    } else if (auto s = parse_source(statement)) {
      m.sources.push_back(std::move(*s));
    } else if (auto t = parse_target(statement)) {
      m.targets.push_back(std::move(*t));
    } else if (auto r = parse_rule(statement)) {
      m.rules.push_back(std::move(*r));
    } else {
      ADD_FAILURE() << "not parsed: " << statement;
    }
  }
  m.registry = std::move(registry);
  return m;
}

TEST(AspProgram, ExamplesFromParsedStatements) {
  const Model weather = parsed({"rain <- source(\"/w/rain\", Probability).",
                                "temp <- source(\"/w/temp\", Number).",
                                "{sunny, cloudy} <- source(\"/w/sky\", Categorical).",
                                "wet <- P(0.3) if rain and not sunny.", "hot if temp > 30.",
                                "wet -> target(\"/wet\")."},
                               {{"temp", {ThresholdEntry{30.0, true, "temp_gt_30"}}}});
  // The texts are equal, so the parsers record the same fields as the hand-built weather and
  // kitchen models.
  EXPECT_EQ(weather.program(), weather_model().program());

  const Model kitchen =
      parsed({"temp(kitchen) <- source(\"/t/k\", Number).",
              "temp(garage) <- source(\"/t/g\", Number).", "room(kitchen).", "room(garage).",
              "hot(R) <- P(0.8) if room(R) and temp(R) > 30.",
              "hot(kitchen) -> target(\"/hot/kitchen\")."},
             {{"temp(kitchen)", {ThresholdEntry{30.0, true, "temp_kitchen_gt_30"}}},
              {"temp(garage)", {ThresholdEntry{30.0, true, "temp_garage_gt_30"}}}});
  EXPECT_EQ(kitchen.program(), kitchen_model().program());
}

TEST(AspProgram, IntervalsCoveredByEachComparison) {
  // Thresholds 10 < 20 < 30 number intervals 0..3; a value equal to a
  // threshold lies below it, so "<" t[k] covers 0..k and ">" covers k+1..n.
  Model m;
  m.sources = {source("x", DataType::Density)};
  m.targets = {Target{"x_lt_10", "/t"}};
  // 20.0000000000001 falls within the tolerance of 20, so four entries give three thresholds (10,
  // 20, 30) and four intervals. Worked through: x_gt_30 has k=2 and covers 3; x_lt_10 has k=0 and
  // covers 0; x_gt_20 has k=1 and covers 2..3; x_lt_20 covers 0..1.
  m.registry["x"] = {ThresholdEntry{30.0, true, "x_gt_30"}, ThresholdEntry{10.0, false, "x_lt_10"},
                     ThresholdEntry{20.0000000000001, true, "x_gt_20"},
                     ThresholdEntry{20.0, false, "x_lt_20"}};
  EXPECT_EQ(m.program(),
            "1 { u_x_0 ; u_x_1 ; u_x_2 ; u_x_3 } 1.\n"
            "x_gt_30 :- u_x_3.\n"
            "x_lt_10 :- u_x_0.\n"
            "x_gt_20 :- u_x_2.\n"
            "x_gt_20 :- u_x_3.\n"
            "x_lt_20 :- u_x_0.\n"
            "x_lt_20 :- u_x_1.\n"
            ":- not x_lt_10.\n");
}

TEST(AspProgram, InfiniteThresholdFindsItsInterval) {
  // A number too large for a double reads as infinity; inf - inf is NaN, so
  // the tolerance alone would not find it.
  const double inf = std::numeric_limits<double>::infinity();
  Model m;
  m.sources = {source("x", DataType::Number)};
  m.targets = {Target{"x_gt_inf", "/t"}};
  // -inf and inf are two separate thresholds, which gives three intervals. "<" -inf (k=0) covers
  // 0, and ">" inf (k=1) covers 2.
  m.registry["x"] = {ThresholdEntry{inf, true, "x_gt_inf"}, ThresholdEntry{-inf, false, "x_lt_neginf"}};
  EXPECT_EQ(m.program(),
            "1 { u_x_0 ; u_x_1 ; u_x_2 } 1.\n"
            "x_gt_inf :- u_x_2.\n"
            "x_lt_neginf :- u_x_0.\n"
            ":- not x_gt_inf.\n");
}

TEST(AspProgram, WhichSourcesGetAChoice) {
  Model m;
  m.sources = {source("used", DataType::Probability),
               source("head_only", DataType::Boolean),
               source("unused", DataType::Probability),
               source("p(a, b)", DataType::Probability),   // used as p(a,b): other text
               source("q(a)", DataType::Boolean),           // predicate used with variables
               source("twice", DataType::Probability),      // "not  twice": not used
               source("negated", DataType::Boolean),
               source("level", DataType::Number),           // compared by no rule
               source("empty", DataType::Density)};         // registered, empty list
  // Only used, negated and q(a) get choices. head_only is a rule head, and unused appears nowhere.
  // "p(a,b)" does not match the text "p(a, b)", and "not  twice" does not match twice. q(a)
  // matches through the variable q(X). level is compared by no rule, and empty has no thresholds.
  m.rules = {rule("head_only", {"used", "p(a,b)", "not  twice", "not negated"}),
             rule("r(X)", {"q(X)"})};
  m.targets = {Target{"head_only", "/t"}};
  m.registry["empty"] = {};
  EXPECT_EQ(m.program(),
            "{used}.\n"
            "{q(a)}.\n"
            "{negated}.\n"
            "head_only :- used, p(a,b), not  twice, not negated.\n"
            "r(X) :- q(X).\n"
            ":- not head_only.\n");
}

TEST(AspProgram, CategoricalChoices) {
  Model m;
  // A categorical source is written even with one option or none; the empty list leaves two spaces
  // between the braces.
  m.categorical_sources = {CategoricalSource{{"a"}, "/c"}, CategoricalSource{{}, "/e"}};
  m.targets = {Target{"a", "/t"}};
  EXPECT_EQ(m.program(), "1 { a } 1.\n1 {  } 1.\n:- not a.\n");
}

TEST(AspProgram, ClauseCountersPerExactHead) {
  Model m;
  m.sources = {source("s(a)", DataType::Probability)};
  // Cause counters are kept per exact head text. "wet" uses 0 and 1 and skips the plain rule.
  // "wet(X)" uses 0 and 1, while "wet(Y)" starts its own 0.
  m.rules = {rule("wet", {"a"}, 0.5),
             rule("wet", {"b"}),  // no probability: no counter moves
             rule("wet", {"c"}, 0.25),
             rule("wet(X)", {"d(X)"}, 0.3),
             rule("wet(Y)", {"e(Y)", "s(Y)", "not vemra_t_gt_1(Y)", "not f(Y)"}, 0.5),
             rule("wet(X)", {"s(X)"}, 0.7),
             rule("X", {"s(a)"}, 0.1)};
  m.targets = {Target{"wet", "/t"}};
  // A cause choice on a head with variables keeps only body literals other than sources and vemra_
  // comparison atoms. For example, e(Y) and not f(Y) stay, and s(X) alone leaves an unconditioned
  // choice.
  EXPECT_EQ(m.program(),
            "{s(a)}.\n"
            "{wet_cause_0}.\n"
            "wet :- wet_cause_0, a.\n"
            "wet :- b.\n"
            "{wet_cause_1}.\n"
            "wet :- wet_cause_1, c.\n"
            "{wet_cause_0(X)} :- d(X).\n"
            "wet(X) :- wet_cause_0(X), d(X).\n"
            "{wet_cause_0(Y)} :- e(Y), not f(Y).\n"
            "wet(Y) :- wet_cause_0(Y), e(Y), s(Y), not vemra_t_gt_1(Y), not f(Y).\n"
            "{wet_cause_1(X)}.\n"
            "wet(X) :- wet_cause_1(X), s(X).\n"
            "{X_cause_0()}.\n"
            "X :- X_cause_0(), s(a).\n"
            ":- not wet.\n");
}

TEST(AspProgram, BridgeLinesWrittenOnce) {
  Model m;
  const Comparison greater{"t(R)", "vemra_t_gt_1(R)", 1.0, '>', true};
  const Comparison inner{"t(a, X)", "vemra_t_lt_2(a, X)", 2.0, '<', true};
  // Interval names replace "(", "," and " " with "_" and drop ")": "t(a, b)" gives u_t_a__b_0.
  m.sources = {source("t(k)", DataType::Number), source("t", DataType::Density),
               source("t(a, b)", DataType::Number), source("t(c)", DataType::Probability)};
  m.rules = {rule("h(R)", {"vemra_t_gt_1(R)"}, std::nullopt, {greater}),
             rule("g(R)", {"vemra_t_gt_1(R)"}, std::nullopt, {greater}),
             rule("i(X)", {"vemra_t_lt_2(a, X)"}, std::nullopt, {inner})};
  m.targets = {Target{"h(k)", "/t"}};
  m.registry["t(k)"] = {ThresholdEntry{1.0, true, "t_k_gt_1"}};
  m.registry["t"] = {ThresholdEntry{1.0, true, "t_gt_1"}};
  m.registry["t(a, b)"] = {ThresholdEntry{2.0, false, "t_a__b_lt_2"}};
  // t has no argument list, t(a, b) has two arguments against one, t(c) is
  // not compared: only t(k) and, for the second comparison, t(a, b) bridge.
  EXPECT_EQ(m.program(),
            "1 { u_t_k_0 ; u_t_k_1 } 1.\n"
            "t_k_gt_1 :- u_t_k_1.\n"
            "1 { u_t_0 ; u_t_1 } 1.\n"
            "t_gt_1 :- u_t_1.\n"
            "1 { u_t_a__b_0 ; u_t_a__b_1 } 1.\n"
            "t_a__b_lt_2 :- u_t_a__b_0.\n"
            "vemra_t_gt_1(k) :- t_k_gt_1.\n"
            "vemra_t_lt_2(a, b) :- t_a__b_lt_2.\n"
            "h(R) :- vemra_t_gt_1(R).\n"
            "g(R) :- vemra_t_gt_1(R).\n"
            "i(X) :- vemra_t_lt_2(a, X).\n"
            ":- not h(k).\n");
}

TEST(AspProgram, ProgramsOfTwoTargetsDifferInTheLastLine) {
  Model m = weather_model();
  m.targets.push_back(Target{"hot", "/hot"});
  const std::string wet = m.program(0);
  const std::string hot = m.program(1);
  ASSERT_TRUE(wet.ends_with(":- not wet.\n"));
  // ":- not wet.\n" is 12 characters long, so cutting them off leaves the shared prefix.
  EXPECT_EQ(hot, wet.substr(0, wet.size() - 12) + ":- not hot.\n");
}

TEST(AspProgram, BrokenInvariantsAreInternalErrors) {
  Model m = weather_model();
  // weather_model has one target, so index 1 is out of range.
  EXPECT_THROW((void)m.program(1), InternalError);

  Model categorical = weather_model();
  // A Categorical kind in the plain sources list breaks the writer's rules; categorical atoms
  // belong in categorical_sources.
  categorical.sources.push_back(source("c", DataType::Categorical));
  EXPECT_THROW((void)categorical.program(), InternalError);
}

TEST(AspProgram, RenderRule) {
  // A rule with an empty body is rendered as a fact, with no ":-".
  EXPECT_EQ(render_rule(rule("room(kitchen)", {})), "room(kitchen).\n");
  EXPECT_EQ(render_rule(rule("a", {"b", "not c"})), "a :- b, not c.\n");
}

}  // namespace
}  // namespace vemra
