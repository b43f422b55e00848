#include "language/patterns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemra {
namespace {

// The grammar as written: the templates filled with their pieces must give
// exactly these texts.
TEST(Patterns, TemplatesGiveTheGrammar) {
  EXPECT_EQ(fill_template(SOURCE_TEMPLATE, {ATOM_PATTERN, TOPIC_PATTERN, DTYPE_PATTERN}),
            R"re((?<atom>\w+(\([\w\s,]+\))?)\s+<-\s+source\("(?<topic>(?:\/\w+)+)",\s+(?<dtype>Probability|Density|Number|Boolean)\)\.)re");
  EXPECT_EQ(fill_template(TARGET_TEMPLATE, {ATOM_PATTERN, TOPIC_PATTERN}),
            R"re((?<atom>\w+(\([\w\s,]+\))?)\s+->\s+target\("(?<topic>(?:\/\w+)+)"\)\.)re");
  EXPECT_EQ(fill_template(CLAUSE_TEMPLATE, {ATOM_PATTERN, PROBABILITY_PATTERN, BODY_PATTERN}),
            R"re((?<atom>\w+(\([\w\s,]+\))?)(\s+<-\s+P\((?<probability>[01][.]\d+)\))?(\s+if\s+(?<body>.+))?\.)re");
}

// \w, \s, \d and \b of the patterns follow the Unicode definitions, not
// PCRE2's own classes.
TEST(Patterns, ClassesFollowUnicode) {
  const Regex word(with_unicode_classes(R"(^\w$)"));
  const Regex space(with_unicode_classes(R"(^\s$)"));
  const Regex digit(with_unicode_classes(R"(^\d$)"));
  struct Case {
    std::string c;
    bool word, space, digit;
  };
  const Case cases[] = {
      {"a", true, false, false},
      {"_", true, false, false},
      {"7", true, false, true},
      {"\xCC\x81", true, false, false},      // U+0301 combining acute accent (Mn)
      {"\xE2\x80\xBF", true, false, false},  // U+203F undertie (Pc)
      {"\xE2\x80\x8D", true, false, false},  // U+200D zero width joiner (Join_Control)
      {"\xE2\x92\xB6", true, false, false},  // U+24B6 circled A (Alphabetic, So)
      {"\xE2\x85\xA0", true, false, false},  // U+2160 Roman numeral one (Nl, Alphabetic)
      {"\xD9\xA3", true, false, true},       // U+0663 Arabic-Indic three (Nd)
      {"\xC2\xB2", false, false, false},     // U+00B2 superscript two (No)
      {"\xC2\xA0", false, true, false},      // U+00A0 no-break space
      {"\xE3\x80\x80", false, true, false},  // U+3000 ideographic space
      {"\xC2\x85", false, true, false},      // U+0085 next line
      {"\xE1\xA0\x8E", false, false, false},  // U+180E: not White_Space
      {"\xE2\x80\x8B", false, false, false},  // U+200B zero width space
      {"-", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(word.search(c.c).has_value(), c.word) << c.c;
    EXPECT_EQ(space.search(c.c).has_value(), c.space) << c.c;
    EXPECT_EQ(digit.search(c.c).has_value(), c.digit) << c.c;
  }
  // Inside a class the members join it.
  const Regex in_class(with_unicode_classes(R"(^[\w,]+$)"));
  EXPECT_TRUE(in_class.search("a,e\xCC\x81,\xE2\x80\xBF").has_value());
  EXPECT_FALSE(in_class.search("a,\xC2\xB2").has_value());
}

TEST(Patterns, AndIsAWholeWord) {
  const Regex& and_word = patterns().and_word;
  struct Case {
    std::string text;
    std::string replaced;
  };
  const Case cases[] = {
      {"a and b", "a   b"},
      {"and", " "},
      {"band android andand", "band android andand"},
      {"a,and,b", "a, ,b"},
      {"and\xCC\x81 x", "and\xCC\x81 x"},          // a combining mark joins the word
      {"x\xE2\x80\x8D" "and y", "x\xE2\x80\x8D" "and y"},  // so does a joiner
      {"\xC2\xB2" "and\xC2\xB2", "\xC2\xB2 \xC2\xB2"},  // "²" is no word character
      {"p\xC2\xA0" "and\xE3\x80\x80q", "p\xC2\xA0 \xE3\x80\x80q"},
  };
  for (const Case& c : cases) EXPECT_EQ(and_word.replace_all(c.text, " "), c.replaced) << c.text;
}

}  // namespace
}  // namespace vemra
