/*
 * Checks the text helpers behind the DOT output: numbers with two fixed decimals, escaping inside
 * quoted labels, and input names joined by a middle dot.
 */
#include "circuit/dot_format.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vemra {
namespace {

TEST(DotNumber, FixedTwoDecimalsWithTiesToEvenAndSpelledSpecials) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 0.125 and 0.375 are exact binary ties, so their last digit rounds to even. Negative zero keeps
  // its sign, and NaN prints the same whichever sign it carries.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.5, "0.50"},     {0.125, "0.12"},  {0.375, "0.38"},
      {2.5, "2.50"},     {-0.0, "-0.00"},  {0.0, "0.00"},
      {1e20, "100000000000000000000.00"},  {-1.005, "-1.00"},
      {nan, "NaN"},      {-nan, "NaN"},    {inf, "inf"},
      {-inf, "-inf"},    {std::exp(std::log(0.5)), "0.50"},
  };
  for (const auto& c : cases) EXPECT_EQ(dot_number(c.value), c.text) << c.value;
}

TEST(DotEscaping, OnlyQuoteAndBackslashGetABackslash) {
  std::string out;
  append_dot_escaped(out, "/a\"b\\c\xC2\xB7{x}");
  EXPECT_EQ(out, "/a\\\"b\\\\c\xC2\xB7{x}");
}

TEST(JoinInputNames, MiddleDotWithoutSpaces) {
  const std::vector<std::string> names = {"a", "b", "M3"};
  EXPECT_EQ(join_input_names(names, {0, 2}), "a\xC2\xB7M3");
  EXPECT_EQ(join_input_names(names, {1}), "b");
  EXPECT_EQ(join_input_names(names, {}), "");
}

}  // namespace
}  // namespace vemra
