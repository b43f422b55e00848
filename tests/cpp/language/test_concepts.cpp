/*
 * Tests for the parsing of model text. The text is cut at each "#", trimmed and joined into one
 * line; it is split into statements at each dot not followed by an ASCII digit, and each statement
 * is tried against the source, categorical-source, target and rule parsers. A statement that
 * matches none of these forms is dropped. Malformed UTF-8 and non-ASCII digits in numbers throw
 * InternalError instead of giving a partial parse. The last tests check that the parsers give the
 * same results from several threads and map data-type words exactly.
 */
#include "language/concepts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "circuit/errors.h"
#include "language/vemra/comments.h"

namespace vemra {

// gtest finds this through argument-dependent lookup, so a failed comparison of Rules prints their
// fields. An absent probability prints as "none", each literal is quoted, and comparisons are
// shown only by their count.
void PrintTo(const Rule& r, std::ostream* out) {
  *out << "{P=" << (r.probability ? std::to_string(*r.probability) : "none") << ", head=" << r.head
       << ", literals=[";
  for (const auto& l : r.literals) *out << "'" << l << "' ";
  *out << "], comparisons=" << r.comparisons.size() << ", text=" << r.text << "}";
}

namespace {

using Strings = std::vector<std::string>;

// Copies strip_comments' output into a vector so EXPECT_EQ can compare it. The items are views
// into text, so text must outlive the returned vector.
std::vector<std::string_view> stripped(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::string_view line : strip_comments(text)) lines.push_back(line);
  return lines;
}

TEST(StripComments, CutsAtHashTrimsAndSkipsEmptyLines) {
  struct Case {
    std::string text;
    std::vector<std::string_view> lines;
  };
  // Each case gives the input and the lines expected from it. Only "\n" or "\r\n" breaks a line,
  // and non-ASCII blanks are trimmed the same way as ASCII ones.
  const Case cases[] = {
      {"", {}},
      {"# only a comment\n\n   \n", {}},
      {"p <- source(\"/a\", Probability). # note", {"p <- source(\"/a\", Probability)."}},
      // No quoting: a "#" inside quotes starts a comment too.
      {"t -> target(\"/a#b\").", {"t -> target(\"/a"}},
      {"a.\r\nb.\r\n", {"a.", "b."}},
      {"a.\rb.", {"a.\rb."}},  // a lone carriage return is no line break
      {"  x  \n\xE3\x80\x80y\xC2\xA0\n", {"x", "y"}},
      {"last line", {"last line"}},
  };
  // The input is streamed with the failure so the failing case can be identified.
  for (const Case& c : cases) EXPECT_EQ(stripped(c.text), c.lines) << c.text;
}

TEST(StripComments, ItemsAreViewsIntoTheText) {
  const std::string text = "  a. # x\nb.";
  std::vector<std::string_view> lines = stripped(text);
  ASSERT_EQ(lines.size(), 2u);
  // The first item starts two bytes into text: the leading blanks are trimmed by moving the view,
  // not by copying.
  EXPECT_EQ(lines[0].data(), text.data() + 2);
  // Stripped lines are joined with one space, so a rule split over two lines becomes one
  // statement, and the empty line and the comment leave nothing behind.
  EXPECT_EQ(join_stripped_lines("wet <- P(0.3)\n  if rain. # c\n\nrain <- source(\"/r\", Probability)."),
            "wet <- P(0.3) if rain. rain <- source(\"/r\", Probability).");
}

TEST(StripComments, RefusesMalformedUtf8) {
  // The bad byte is on the second line, after a valid first line, yet the call still throws.
  EXPECT_THROW(stripped("a.\nb\xC3.\n"), InternalError);
  EXPECT_THROW(join_stripped_lines("\xFF"), InternalError);
}

TEST(SplitStatements, EndsAtADotNotFollowedByAnAsciiDigit) {
  struct Case {
    std::string text;
    Strings statements;
  };
  // The digit check lets "2.5" and "a.5" stay inside one statement. Text after the last dot is
  // dropped, and a lone "." forms a statement of its own.
  const Case cases[] = {
      {"", {}},
      {"a. b.", {"a.", "b."}},
      {"wet <- P(0.25) if x > 2.5. y.", {"wet <- P(0.25) if x > 2.5.", "y."}},
      {"h if x > 2. y.", {"h if x > 2.", "y."}},
      {"a.5 b.", {"a.5 b."}},
      {"a. . b.", {"a.", ".", "b."}},
      {"a. trailing text", {"a."}},
      {"no dot at all", {}},
      // A digit beyond ASCII does not keep the statement open.
      {"x > 2.\xD9\xA3 y.", {"x > 2.", "\xD9\xA3 y."}},
      {"\xE3\x80\x80" "a.\xC2\xA0" "b.\xE3\x80\x80", {"a.", "b."}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_statements(c.text), c.statements) << c.text;
  // The bytes before the final dot are not valid UTF-8, so the whole split throws.
  EXPECT_THROW(split_statements("a. b\xED\xA0\x80."), InternalError);
}

TEST(ParseDeclarations, WorkedExamples) {
  EXPECT_EQ(parse_source("rain <- source(\"/weather/rain\", Probability)."),
            (Source{"rain", "/weather/rain", DataType::Probability}));
  EXPECT_EQ(parse_source("temp(kitchen) <- source(\"/temp/kitchen\", Number)."),
            (Source{"temp(kitchen)", "/temp/kitchen", DataType::Number}));
  EXPECT_EQ(parse_source("d <- source(\"/d\", Density)."), (Source{"d", "/d", DataType::Density}));
  EXPECT_EQ(parse_source("b <- source(\"/b/c_1\", Boolean)."), (Source{"b", "/b/c_1", DataType::Boolean}));
  EXPECT_EQ(parse_categorical_source("{sunny, cloudy, rainy} <- source(\"/sky\", Categorical)."),
            (CategoricalSource{{"sunny", "cloudy", "rainy"}, "/sky"}));
  // Empty or blank-only items between commas are dropped, so "{ , }" gives an empty list. The
  // literally empty "{}" is refused (see RefusedForms).
  EXPECT_EQ(parse_categorical_source("{ , } <- source(\"/c\", Categorical)."),
            (CategoricalSource{{}, "/c"}));
  EXPECT_EQ(parse_categorical_source("{a,,\xE3\x80\x80 b \xC2\xA0} <- source(\"/c\", Categorical)."),
            (CategoricalSource{{"a", "b"}, "/c"}));
  EXPECT_EQ(parse_target("alarm -> target(\"/alarm\")."), (Target{"alarm", "/alarm"}));
  EXPECT_EQ(parse_target("hot(kitchen) -> target(\"/hot/kitchen\")."),
            (Target{"hot(kitchen)", "/hot/kitchen"}));
}

TEST(ParseDeclarations, RefusedForms) {
  // Blanks are required where the grammar has them; kinds are case-sensitive.
  const std::string not_sources[] = {
      "a<-source(\"/a\", Probability).",
      "a <- source(\"/a\",Probability).",
      "a <- source(\"/a\", probability).",
      "a <- source(\"/a\", Categorical).",
      "a <- source(\"a\", Probability).",
      "a <- source(\"/\", Probability).",
      "a <- source(\"/a\", Probability)",
  };
  for (const std::string& s : not_sources) EXPECT_EQ(parse_source(s), std::nullopt) << s;
  EXPECT_EQ(parse_categorical_source("{} <- source(\"/c\", Categorical)."), std::nullopt);
  EXPECT_EQ(parse_categorical_source("{a} <- source(\"/c\", Number)."), std::nullopt);
  EXPECT_EQ(parse_target("a->target(\"/a\")."), std::nullopt);
  EXPECT_EQ(parse_target("a <- target(\"/a\")."), std::nullopt);
  // A source of kind Categorical is no statement of any form: it is dropped.
  const std::string categorical_kind = "a <- source(\"/a\", Categorical).";
  EXPECT_EQ(parse_categorical_source(categorical_kind), std::nullopt);
  EXPECT_EQ(parse_target(categorical_kind), std::nullopt);
  // The rule parser refuses it too, so the statement is silently lost when a model is read.
  EXPECT_EQ(parse_rule(categorical_kind), std::nullopt);
}

TEST(ParseDeclarations, UnicodeWordsAndBlanks) {
  // A combining mark belongs to the word; NBSP and U+3000 are blanks.
  EXPECT_EQ(parse_source("cafe\xCC\x81 <- source(\"/caf\xC3\xA9\", Probability)."),
            (Source{"cafe\xCC\x81", "/caf\xC3\xA9", DataType::Probability}));
  EXPECT_EQ(parse_source("rain\xC2\xA0<-\xE3\x80\x80source(\"/r\",\xC2\xA0" "Boolean)."),
            (Source{"rain", "/r", DataType::Boolean}));
  EXPECT_EQ(parse_target("\xE2\x85\xA0(\xD9\xA3) -> target(\"/x\xE2\x80\xBFy\")."),
            (Target{"\xE2\x85\xA0(\xD9\xA3)", "/x\xE2\x80\xBFy"}));  // Ⅰ(٣), undertie U+203F
  // U+180E is not White_Space, and "²" is no word character.
  EXPECT_EQ(parse_source("a\xE1\xA0\x8E<- source(\"/a\", Boolean)."), std::nullopt);
  EXPECT_EQ(parse_target("x -> target(\"/a\xC2\xB2\")."), std::nullopt);
}

struct RuleCase {
  std::string statement;
  // An empty optional means parse_rule must refuse the statement.
  std::optional<Rule> rule;  // text is the statement
};

// Builds an expected Rule with empty text; the loop below fills text in from the statement.
Rule rule(std::optional<double> p, std::string head, Strings literals,
          std::vector<Comparison> comparisons = {}) {
  return Rule{p, std::move(head), std::move(literals), std::move(comparisons), ""};
}

TEST(ParseRule, TableOfStatements) {
  // A plain head "wet <- P(x) if" needs a number with a decimal point: "P(1)" gives no
  // probability, and the head becomes the word "P(1)". Without "if" (which is case-sensitive, so
  // "If" does not count) the head is the last atom before the dot, as in "a :- b." giving "b".
  // Only "and" and "," separate literals; "or" stays as a literal of its own. A comparison becomes
  // a generated atom named from its term, "gt" or "lt", and its number, with "." turned into "_"
  // and "-" into "neg". For a term with variables the name is prefixed with "vemra_" and the
  // arguments are moved to the end, with the final flag set to true.
  const RuleCase cases[] = {
      {"wet <- P(0.3) if rain and not sunny.", rule(0.3, "wet", {"rain", "not sunny"})},
      {"hot(X) if temp(X) > 30.",
       rule(std::nullopt, "hot(X)", {"vemra_temp_gt_30(X)"},
            {{"temp(X)", "vemra_temp_gt_30(X)", 30, '>', true}})},
      {"a :- b.", rule(std::nullopt, "b", {})},
      {"a If b.", rule(std::nullopt, "b", {})},
      {"room(kitchen).", rule(std::nullopt, "room(kitchen)", {})},
      {"wet <- P(1) if rain.", rule(std::nullopt, "P(1)", {"rain"})},
      {"wet <- P(1.5) if rain.", rule(1.5, "wet", {"rain"})},
      // Not a probability: the leftmost match is then the "0" before ".3".
      {"wet <- P( 0.3 ) if rain.", rule(std::nullopt, "0", {})},
      {"q if p or q.", rule(std::nullopt, "q", {"p", "or", "q"})},
      {"q if p, q.", rule(std::nullopt, "q", {"p", "q"})},
      {"q if not x.", rule(std::nullopt, "q", {"not x"})},
      {"q if nothing.", rule(std::nullopt, "q", {"nothing"})},
      {"q if a and not.", rule(std::nullopt, "q", {"a", "not"})},
      {"q if band and android.", rule(std::nullopt, "q", {"band", "android"})},
      {"q if not  x.", rule(std::nullopt, "q", {"not  x"})},
      {"q if a andb.", rule(std::nullopt, "q", {"a", "andb"})},
      {"hot if temp > 30.5 and x < -0.5.",
       rule(std::nullopt, "hot", {"temp_gt_30_5", "x_lt_neg0_5"},
            {{"temp", "temp_gt_30_5", 30.5, '>', false}, {"x", "x_lt_neg0_5", -0.5, '<', false}})},
      {"h if x < +5 and y > -0.",
       rule(std::nullopt, "h", {"x_lt_5", "y_gt_neg0"},
            {{"x", "x_lt_5", 5, '<', false}, {"y", "y_gt_neg0", -0.0, '>', false}})},
      {"h if p(a, b) < 20 and not q.",
       rule(std::nullopt, "h", {"p_a__b_lt_20", "not q"}, {{"p(a, b)", "p_a__b_lt_20", 20, '<', false}})},
      {"h(A) <- P(0.5) if t(A, b) > 1 and t(A,c) < 2.",
       rule(0.5, "h(A)", {"vemra_t_gt_1(A, b)", "vemra_t_lt_2(A, c)"},
            {{"t(A, b)", "vemra_t_gt_1(A, b)", 1, '>', true}, {"t(A,c)", "vemra_t_lt_2(A, c)", 2, '<', true}})},
      // An uppercase atom without arguments has variables: its generated atom
      // gets empty parentheses, which the literal pattern leaves out.
      {"h if X > 3.",
       rule(std::nullopt, "h", {"vemra_X_gt_3"}, {{"X", "vemra_X_gt_3()", 3, '>', true}})},
      // A comparison needs blanks around its operator.
      {"h if x>3.", rule(std::nullopt, "h", {"x", "3"})},
      {"h if x > 1" + std::string(400, '0') + ".",
       rule(std::nullopt, "h", {"x_gt_inf"}, {{"x", "x_gt_inf", INFINITY, '>', false}})},
      // Non-ASCII: combining mark in a head, NBSP blanks, a Roman-numeral capital.
      {"we\xCC\x81t\xC2\xA0<-\xC2\xA0P(0.2)\xE3\x80\x80if\xE3\x80\x80rain.",
       rule(0.2, "we\xCC\x81t", {"rain"})},
      {"h(\xE2\x85\xA0) <- P(0.5) if g(\xE2\x85\xA0).", rule(0.5, "h(\xE2\x85\xA0)", {"g(\xE2\x85\xA0)"})},
      {"no final dot", std::nullopt},
      {"{} -> (,).", std::nullopt},
  };
  for (const RuleCase& c : cases) {
    std::optional<Rule> got = parse_rule(c.statement);
    // The presence of a result is asserted first, so a refused statement never dereferences an
    // empty optional.
    ASSERT_EQ(got.has_value(), c.rule.has_value()) << c.statement;
    if (!got) continue;
    Rule want = *c.rule;
    // The parser keeps the whole statement as the rule's text.
    want.text = c.statement;
    EXPECT_EQ(*got, want) << c.statement;
  }
}

TEST(ParseRule, NonAsciiDigitsInANumberStopWithAnInternalError) {
  // A non-ASCII digit where a number is expected throws rather than being taken as a word.
  EXPECT_THROW(parse_rule("hot if temp > \xD9\xA3\xD9\xA0."), InternalError);  // ٣٠
  EXPECT_THROW(parse_rule("wet <- P(0.\xD9\xA3) if rain."), InternalError);
  // As part of an atom the same digits are plain word characters.
  EXPECT_EQ(parse_rule("p\xD9\xA3 if q.")->head, "p\xD9\xA3");
}

TEST(ParseRule, MalformedUtf8IsAnErrorNotAPartialParse) {
  // The unary plus turns each capture-less lambda into a plain function pointer, so all four share
  // one type in the list.
  for (auto parse : {+[](std::string_view s) { return parse_rule(s).has_value(); },
                     +[](std::string_view s) { return parse_source(s).has_value(); },
                     +[](std::string_view s) { return parse_target(s).has_value(); },
                     +[](std::string_view s) { return parse_categorical_source(s).has_value(); }}) {
    // Each parser must throw on malformed UTF-8 here, even though the statement before the bad
    // byte is a valid source.
    EXPECT_THROW(parse("a <- source(\"/a\", Boolean). \xC3"), InternalError);
    EXPECT_THROW(parse("\xED\xA0\x80 x."), InternalError);
  }
}

TEST(ParseRule, LongBodiesAndMissingDotsDoNotBlowUp) {
  std::string body;
  // Builds the body "a0 and a1 and ... and a4999", giving 5000 literals.
  for (int i = 0; i < 5000; ++i) body += (i ? " and a" : "a") + std::to_string(i);
  std::optional<Rule> r = parse_rule("h <- P(0.5) if " + body + ".");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->literals.size(), 5000u);
  EXPECT_EQ(r->literals.back(), "a4999");
  const std::string word(100000, 'a');
  // A 100000-character word with no dot must simply be refused.
  EXPECT_FALSE(parse_rule(word).has_value());
  std::optional<Rule> two_words = parse_rule(word + " " + word + ".");
  ASSERT_TRUE(two_words.has_value());
  EXPECT_TRUE(two_words->head == word);  // the last word, the one before "."
  EXPECT_TRUE(two_words->literals.empty());
}

TEST(Parsers, SafeFromSeveralThreadsAtOnce) {
  const std::string statement = "hot(R) <- P(0.8) if room(R) and temp(R) > 30 and not cold(R).";
  // The single-threaded result is the reference each thread compares against.
  const Rule expected = *parse_rule(statement);
  std::vector<std::thread> threads;
  // Each thread counts into its own slot, so the threads never write to the same counter.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if (parse_rule(statement) != expected) ++mismatches[t];
        if (!parse_source("t(a) <- source(\"/t/a\", Number).")) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

TEST(ParseModel, StatementsOfAModelText) {
  const std::string model =
      "rain <- source(\"/w/rain\", Probability). # the rain sensor\n"
      "temp <- source(\"/w/temp\",\n"
      "               Number).\n"
      "{sunny, cloudy} <- source(\"/w/sky\", Categorical).\n"
      "wet <- P(0.3) if rain and not sunny. hot if temp > 30.\n"
      "wet -> target(\"/wet\").\n"
      "misspelt <- sauce(\"/x\", Number).\n"
      "dropped -> target(\"/d\")";
  // The "temp" declaration spans two lines and is rejoined with single spaces. The final target
  // has no dot and is lost in the split, leaving 7 statements.
  Strings statements = split_statements(join_stripped_lines(model));
  ASSERT_EQ(statements.size(), 7u);
  EXPECT_EQ(statements[1], "temp <- source(\"/w/temp\", Number).");
  EXPECT_TRUE(parse_source(statements[0]));
  EXPECT_EQ(parse_source(statements[1])->dtype, DataType::Number);
  EXPECT_TRUE(parse_categorical_source(statements[2]));
  EXPECT_EQ(parse_rule(statements[3])->literals, (Strings{"rain", "not sunny"}));
  // The rule "hot if temp > 30." is the second statement on its line; the dot after 30 ends it
  // because a blank follows.
  EXPECT_EQ(parse_rule(statements[4])->comparisons.at(0).name, "temp_gt_30");
  EXPECT_TRUE(parse_target(statements[5]));
  // The misspelt declaration matches no form at all and is dropped.
  EXPECT_FALSE(parse_categorical_source(statements[6]));
  EXPECT_FALSE(parse_source(statements[6]));
  EXPECT_FALSE(parse_target(statements[6]));
  EXPECT_FALSE(parse_rule(statements[6]));
  // Declarations are not rules: ")." has no atom before its ".".
  EXPECT_FALSE(parse_rule(statements[0]));
  EXPECT_FALSE(parse_rule(statements[5]));
}

TEST(DataTypeWords, MapExactly) {
  EXPECT_EQ(data_type_from_word("Density"), DataType::Density);
  EXPECT_EQ(data_type_from_word("Categorical"), DataType::Categorical);
  // The mapping is exact: a lowercase word or a trailing blank gives no type.
  EXPECT_EQ(data_type_from_word("density"), std::nullopt);
  EXPECT_EQ(data_type_from_word("Number "), std::nullopt);
  // Pins Boolean's numeric value as 3.
  EXPECT_EQ(static_cast<int>(DataType::Boolean), 3);
  EXPECT_EQ(data_type_word(DataType::Probability), "Probability");
}

}  // namespace
}  // namespace vemra
