/*
 * Checks the Regex wrapper. find_all and replace_all step past empty matches one scalar value at a
 * time, and replacement text is inserted literally. Unknown group numbers give nullopt while
 * unknown names throw, and malformed UTF-8 or a bad pattern raises InternalError.
 */
#include "language/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "circuit/errors.h"

namespace vemra {
namespace {

// Copies each match's text so whole match lists can be compared with EXPECT_EQ.
std::vector<std::string> texts(const std::vector<RegexMatch>& matches) {
  std::vector<std::string> out;
  for (const RegexMatch& m : matches) out.emplace_back(m.text());
  return out;
}

TEST(Regex, FindAllStepsOverEmptyMatchesByScalarValue) {
  const Regex x_star("x*");
  // "é" is two bytes: the walk must not stop inside it.
  EXPECT_EQ(texts(x_star.find_all("a\xC3\xA9xxb")),
            (std::vector<std::string>{"", "", "xx", "", ""}));
  EXPECT_EQ(x_star.replace_all("axb", "-"), "-a--b-");
  EXPECT_EQ(Regex("ab").replace_all("abcab", "[$0]"), "[$0]c[$0]");  // replacement is literal
}

TEST(Regex, GroupsThatTookNoPartHaveNoValue) {
  const Regex pattern("(?<word>[a-z]+)(?<digits>[0-9]+)?");
  std::optional<RegexMatch> m = pattern.search("  abc!");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->begin(), 2u);
  EXPECT_EQ(m->group(pattern.group_number("word")), "abc");
  EXPECT_EQ(m->group(pattern.group_number("digits")), std::nullopt);
  EXPECT_EQ(m->group(17), std::nullopt);
  EXPECT_THROW(pattern.group_number("nope"), InternalError);
  // Starting at offset 3 begins inside "abc", so the match is "bc"; matches_at only succeeds when
  // a match begins at the given offset.
  EXPECT_EQ(pattern.search("  abc!", 3)->text(), "bc");
  EXPECT_TRUE(pattern.matches_at("1ab", 1));
  EXPECT_FALSE(pattern.matches_at("1ab", 0));
}

TEST(Regex, MalformedUtf8AndBadPatternsAreInternalErrors) {
  const Regex any(".");
  try {
    any.find_all("ab\xE2\x82");
    FAIL() << "no error";
  } catch (const InternalError& e) {
    EXPECT_NE(std::string(e.what()).find("not valid UTF-8 at byte offset 2"), std::string::npos)
        << e.what();
  }
  EXPECT_THROW(any.search("\xC0\xAF"), InternalError);
  EXPECT_THROW(Regex("(unclosed"), InternalError);
}

}  // namespace
}  // namespace vemra
