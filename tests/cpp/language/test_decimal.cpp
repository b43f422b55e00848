#include "language/decimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "language/matching.h"

namespace vemra {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ParseDecimal, ReadsTheLanguagesNumbers) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"30", 30.0},
      {"+5", 5.0},
      {"5.0", 5.0},
      {"-0.5", -0.5},
      {"0.25", 0.25},
      {"007.50", 7.5},
      {"1" + std::string(400, '0'), kInf},               // too large: infinity
      {"-1" + std::string(400, '0') + ".5", -kInf},
      {"0." + std::string(400, '0') + "1", 0.0},         // too small: zero
      {"", std::nullopt},
      {"+", std::nullopt},
      {".5", std::nullopt},
      {"5.", std::nullopt},
      {"1e5", std::nullopt},
      {"5 ", std::nullopt},                              // the whole text must be taken
      {"--5", std::nullopt},
      {"inf", std::nullopt},
      {"\xD9\xA3", std::nullopt},                        // Arabic-Indic three
      {"0.\xD9\xA3", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<double> got = parse_decimal(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.value) << c.text;
    }
  }
  EXPECT_TRUE(std::signbit(*parse_decimal("-0")));
  EXPECT_TRUE(std::signbit(*parse_decimal("-0." + std::string(400, '0') + "1")));
}

TEST(ParseDecimal, IgnoresTheProcessLocale) {
  // Under a locale with a decimal comma strtod would stop at the ".".
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  const char* comma_locale = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      comma_locale = name;
      break;
    }
  }
  if (comma_locale == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
  EXPECT_EQ(parse_decimal("30.5"), 30.5);
  EXPECT_EQ(threshold_text(30.5), "30_5");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ThresholdText, WritesTheShortestPlainDecimal) {
  struct Case {
    double value;
    std::string text;
  };
  const Case cases[] = {
      {20.0, "20"},
      {0.5, "0_5"},
      {30.25, "30_25"},
      {30.5, "30_5"},
      {-0.5, "neg0_5"},
      {-30.0, "neg30"},
      {0.0, "0"},
      {-0.0, "neg0"},
      {0.1, "0_1"},
      {123456.789, "123456_789"},
      {1e21, "1" + std::string(21, '0')},
      // Not exactly representable: the fewest digits that read back, then zeros.
      {1e23, "1" + std::string(23, '0')},
      {1.5e-7, "0_00000015"},
      {-2.5e-10, "neg0_00000000025"},
      {5e-324, "0_" + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
      {kInf, "inf"},
      {-kInf, "neginf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(threshold_text(c.value), c.text) << c.value;
    if (std::isfinite(c.value)) {
      // The plain text reads back to the same value.
      std::string plain = shortest_plain_decimal(c.value);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*parse_decimal(plain)),
                std::bit_cast<std::uint64_t>(c.value))
          << plain;
    }
  }
}

}  // namespace
}  // namespace vemra
