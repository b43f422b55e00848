/*
 * Checks the text helpers that take atoms apart and build generated names. These cover splitting
 * predicate and arguments, spotting variables, sanitising to letters, numbers and underscores, and
 * naming causes, u-variables and threshold comparisons. They also cover merging nearly equal
 * thresholds, instantiating a comparison with variables against a ground atom, and picking the
 * guard literals of a rule body.
 */
#include "language/matching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "circuit/errors.h"

namespace vemra {
namespace {

}  // namespace

// PrintTo lies in vemra itself, outside the anonymous namespace, because gtest finds it by
// argument-dependent lookup in Comparison's namespace to print a Comparison when an EXPECT_EQ
// fails.
void PrintTo(const Comparison& c, std::ostream* out) {
  *out << "{" << c.atom << ", " << c.name << ", " << c.threshold << ", " << c.op << ", "
       << c.has_variables << "}";
}

namespace {

using Arguments = std::optional<std::vector<std::string_view>>;

TEST(AtomText, PredicateArgumentsAndVariables) {
  struct Case {
    std::string atom;
    std::string predicate;
    Arguments arguments;
    bool variables;
  };
  // Arguments split on commas, keep empty ones and are trimmed of white space, including non-ASCII
  // spaces. Without a closing parenthesis there is no list. A variable starts with an uppercase
  // character of any script; an underscore, a digit or a titlecase letter does not count.
  const Case cases[] = {
      {"p", "p", std::nullopt, false},
      {"X", "X", std::nullopt, true},
      {"", "", std::nullopt, false},
      {"p(a, b)", "p", std::vector<std::string_view>{"a", "b"}, false},
      {"p(a,,b)", "p", std::vector<std::string_view>{"a", "", "b"}, false},
      {"p(a, X)", "p", std::vector<std::string_view>{"a", "X"}, true},
      {"p(a, x_1)", "p", std::vector<std::string_view>{"a", "x_1"}, false},
      {"p(_x)", "p", std::vector<std::string_view>{"_x"}, false},
      {"p(1X)", "p", std::vector<std::string_view>{"1X"}, false},
      {"p(\xC3\x84rger)", "p", std::vector<std::string_view>{"\xC3\x84rger"}, true},  // Ärger
      {"p(\xE2\x85\xA0)", "p", std::vector<std::string_view>{"\xE2\x85\xA0"}, true},  // Ⅰ, Nl
      {"p(\xC7\x85x)", "p", std::vector<std::string_view>{"\xC7\x85x"}, false},  // titlecase ǅ
      {"p(\xC2\xA0Y\xE3\x80\x80)", "p", std::vector<std::string_view>{"Y"}, true},  // NBSP, U+3000
      // The argument text runs to the last ")"; the variable test stops
      // before the atom's last character.
      {"p(a)(B)", "p", std::vector<std::string_view>{"a)(B"}, false},
      {"p(B)x", "p", std::vector<std::string_view>{"B"}, true},
      {"p(X", "p", std::nullopt, false},
      {"p(", "p", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(atom_predicate(c.atom), c.predicate) << c.atom;
    EXPECT_EQ(atom_arguments(c.atom), c.arguments) << c.atom;
    EXPECT_EQ(has_variables(c.atom), c.variables) << c.atom;
  }
}

TEST(AtomText, SanitizeKeepsLettersAndNumbersOfEveryScript) {
  struct Case {
    std::string text, sanitized;
  };
  // Each scalar value that is not a letter or number becomes one underscore, and leading and
  // trailing underscores are trimmed. For example "p(a, b)" gives "p_a__b_" and then "p_a__b",
  // while "___" becomes empty.
  const Case cases[] = {
      {"temp(kitchen)", "temp_kitchen"},
      {"p(a, b)", "p_a__b"},
      {"p(a,b)", "p_a_b"},
      {"p(a_b)", "p_a_b"},
      {"__x__", "x"},
      {"___", ""},
      {"temp(k\xC3\xBC" "che)", "temp_k\xC3\xBC" "che"},        // ü stays
      {"x\xE2\x85\xA0\xC2\xB2\xD9\xA3", "x\xE2\x85\xA0\xC2\xB2\xD9\xA3"},  // Ⅰ (Nl), ² (No), ٣ (Nd)
      {"cafe\xCC\x81", "cafe"},                                  // a combining mark is no letter
      {"e\xCC\x81x", "e_x"},
      {"a\xE2\x80\x8D" "b", "a_b"},                              // zero width joiner
      {"a\xC2\xA0" "b", "a_b"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_atom(c.text), c.sanitized) << c.text;
  EXPECT_EQ(trim_underscores("_a_b_"), "a_b");
  EXPECT_EQ(trim_underscores("__"), "");
}

TEST(AtomText, StripNotPrefixAndMinus) {
  // Only the exact prefix "not " with one plain space is removed, repeatedly. An extra space stays
  // in the rest, and a tab does not count as the separator.
  EXPECT_EQ(strip_not_prefix("not x"), "x");
  EXPECT_EQ(strip_not_prefix("not not x"), "x");
  EXPECT_EQ(strip_not_prefix("nothing"), "nothing");
  EXPECT_EQ(strip_not_prefix("not  x"), " x");
  EXPECT_EQ(strip_not_prefix("not\tx"), "not\tx");
  EXPECT_EQ(strip_not_prefix("not "), "");
  // Every minus becomes "neg", not just a leading one.
  EXPECT_EQ(replace_minus_with_neg("-a-b"), "nega" "negb");
}

TEST(GeneratedNames, FollowTheirFormats) {
  EXPECT_EQ(cause_name("wet", 0), "wet_cause_0");
  // Sanitising gives wet_a__b here. stem_cause_name keeps only the predicate of an atom with
  // arguments, yet keeps a bare atom such as "X" whole.
  EXPECT_EQ(cause_name("wet(a, b)", 2), "wet_a__b_cause_2");
  EXPECT_EQ(stem_cause_name("wet(X)", 0), "wet_cause_0");
  EXPECT_EQ(stem_cause_name("wet(Y, a)", 0), "wet_cause_0");
  EXPECT_EQ(stem_cause_name("X", 1), "X_cause_1");
  EXPECT_EQ(u_name("temp(kitchen)", 3), "u_temp_kitchen_3");
  // The largest uint64_t index is written in full as an unsigned decimal.
  EXPECT_EQ(u_name("t", 18446744073709551615ull), "u_t_18446744073709551615");
  EXPECT_EQ(comparison_name("temp", '>', 30.5), "temp_gt_30_5");
  EXPECT_EQ(comparison_name("p(a)", '<', 20), "p_a_lt_20");
  EXPECT_EQ(comparison_name("x", '<', -0.5), "x_lt_neg0_5");
  EXPECT_EQ(comparison_name("x", '<', -0.0), "x_lt_neg0");
  EXPECT_EQ(comparison_name("x", '>', INFINITY), "x_gt_inf");
  // The predicate is used as it stands, not sanitised.
  EXPECT_EQ(comparison_predicate_name("temp", '>', 30), "vemra_temp_gt_30");
  EXPECT_EQ(comparison_predicate_name("_t", '<', 1.25), "vemra__t_lt_1_25");
}

// Only the threshold varies; the flag and name are fixed, since the tests compare the resulting
// values alone.
std::vector<ThresholdEntry> entries_of(std::initializer_list<double> thresholds) {
  std::vector<ThresholdEntry> entries;
  for (double t : thresholds) entries.push_back({t, true, "n"});
  return entries;
}

TEST(UniqueThresholds, SortsAndMergesValuesCloserThanTheTolerance) {
  struct Case {
    std::vector<ThresholdEntry> entries;
    std::vector<double> unique;
  };
  // Values are merged into the last kept value when closer than the tolerance. Tracing 0, 0.6e-12,
  // 1.2e-12, 1.8e-12: 0.6e-12 merges into 0, 1.2e-12 is kept, and 1.8e-12 merges into 1.2e-12.
  // -0.0 and 0.0 merge, leaving -0.0, and equal infinities are both kept.
  const Case cases[] = {
      {{}, {}},
      {entries_of({30, 10, 30.0000000000001, 20}), {10, 20, 30}},
      {entries_of({1, 1 + 1e-13}), {1}},
      {entries_of({1, 1 + 1e-11}), {1, 1 + 1e-11}},
      // Each value is compared with the last one kept, not its neighbour.
      {entries_of({0, 0.6e-12, 1.2e-12, 1.8e-12}), {0, 1.2e-12}},
      {entries_of({-0.0, 0.0}), {-0.0}},
      {entries_of({INFINITY, 5, INFINITY, -INFINITY}), {-INFINITY, 5, INFINITY, INFINITY}},
  };
  for (const Case& c : cases) EXPECT_EQ(unique_thresholds(c.entries), c.unique);
  // A NaN threshold is reported as InternalError rather than sorted.
  EXPECT_THROW(unique_thresholds(entries_of({1, NAN})), InternalError);
}

TEST(InstantiateComparison, MatchesPredicateAndArguments) {
  const Comparison temp_x{"temp(X)", "vemra_temp_gt_30(X)", 30, '>', true};
  struct Case {
    Comparison comparison;
    std::string atom;
    std::optional<std::string> name;  // of the instance
  };
  // A comparison with variables yields an instance only for an atom with the same predicate and
  // argument count whose arguments equal its non-variable ones. The instance's name follows the
  // comparison_name format for that atom, and has_variables is false. A bare atom matches without
  // comparing arguments, and a ground comparison never yields an instance.
  const Case cases[] = {
      {temp_x, "temp(kitchen)", "temp_kitchen_gt_30"},
      {temp_x, "temp", "temp_gt_30"},  // no argument list: arguments not compared
      {temp_x, "temp(a, b)", std::nullopt},
      {temp_x, "tempo(a)", std::nullopt},
      {{"temp(a, X)", "vemra_temp_lt_5(a, X)", 5, '<', true}, "temp(b, c)", std::nullopt},
      {{"temp(a, X)", "vemra_temp_lt_5(a, X)", 5, '<', true}, "temp(a,c)", "temp_a_c_lt_5"},
      {{"temp(,X)", "vemra_temp_lt_5(, X)", 5, '<', true}, "temp(, c)", "temp___c_lt_5"},
      {{"temp(,X)", "vemra_temp_lt_5(, X)", 5, '<', true}, "temp(b, c)", std::nullopt},
      {{"temp(a)", "temp_a_gt_30", 30, '>', false}, "temp(a)", std::nullopt},  // ground
  };
  for (const Case& c : cases) {
    std::optional<Comparison> got = instantiate_comparison(c.comparison, c.atom);
    ASSERT_EQ(got.has_value(), c.name.has_value()) << c.comparison.atom << " on " << c.atom;
    if (got) {
      EXPECT_EQ(*got, (Comparison{c.atom, *c.name, c.comparison.threshold, c.comparison.op, false}));
    }
  }
}

TEST(GuardLiterals, SkipSourceLiteralsAndComparisonsWithVariables) {
  // Skipped are literals on a source predicate and vemra_ comparison literals with variables, with
  // or without "not ". A ground name like temp_gt_30 and other literals with variables stay as
  // guards. The cursor ends at the list's size.
  const std::vector<std::string> literals = {
      "room(R)", "temp(R)", "not temp(R)", "vemra_temp_gt_30(R)", "not vemra_x_lt_1(R)",
      "temp_gt_30", "not busy(R)", "not not other"};
  const PredicateSet sources = {"temp", "rain"};
  std::vector<std::string_view> guards;
  std::size_t cursor = 0;
  while (std::optional<std::string_view> guard = next_guard_literal(literals, sources, cursor)) {
    guards.push_back(*guard);
  }
  EXPECT_EQ(guards, (std::vector<std::string_view>{"room(R)", "temp_gt_30", "not busy(R)",
                                                   "not not other"}));
  EXPECT_EQ(cursor, literals.size());
  // Lazy: the first call already tells whether there is a guard.
  std::size_t first = 0;
  EXPECT_EQ(next_guard_literal(std::vector<std::string>{"temp(X)"}, sources, first), std::nullopt);
}

}  // namespace
}  // namespace vemra
