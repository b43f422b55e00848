/*
 * Checks the locale-independent decimal reader and writer. parse_decimal accepts only a plain
 * signed decimal with digits on both sides of any point, and saturates to infinity or a signed
 * zero. threshold_text and shortest_plain_decimal write the fewest digits that read back bit for
 * bit. One test puts a comma-decimal locale in force, building one with localedef in a per-process
 * temporary directory when none is installed, and then restores LC_NUMERIC and LOCPATH.
 */
#include "language/decimal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "language/matching.h"

extern char** environ;

namespace vemra {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ParseDecimal, ReadsTheLanguagesNumbers) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  // The 400-digit texts lie far outside the double range, so they check that such magnitudes round
  // to infinity or zero, keeping the sign, instead of being refused.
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
    // ASSERT stops the loop on a mismatch before *c.value is read from an empty optional.
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.value) << c.text;
    }
  }
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so signbit checks that the minus survives, also when
  // the value underflows.
  EXPECT_TRUE(std::signbit(*parse_decimal("-0")));
  EXPECT_TRUE(std::signbit(*parse_decimal("-0." + std::string(400, '0') + "1")));
}

// A locale whose decimal point is a comma: an installed one, or one built by
// localedef in `dir`. Leaves it in force for LC_NUMERIC; none when neither
// is available.
std::optional<std::string> use_comma_locale(const std::filesystem::path& dir) {
  // setlocale returns null for a locale the system lacks, so the first installed comma locale wins
  // and stays in force.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) return name;
  }
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  const std::string definition = (dir / "comma.def").string();
  const std::string output = (dir / "comma").string();
  std::ofstream(definition) << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                               "grouping 3;3\nEND LC_NUMERIC\n";
  // -c: the definition holds LC_NUMERIC only, which localedef warns about.
  const char* argv[] = {"localedef", "-c", "-i", definition.c_str(), "-f", "ANSI_X3.4-1968",
                        output.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "localedef", &actions, nullptr,
                                   const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  // Waiting lets localedef finish writing before setlocale loads its output; the setlocale result
  // is what tells whether the build worked.
  waitpid(pid, &status, 0);
  setenv("LOCPATH", dir.c_str(), 1);
  if (std::setlocale(LC_NUMERIC, "comma") != nullptr) return "comma";
  return std::nullopt;
}

TEST(ParseDecimal, IgnoresTheProcessLocale) {
  // The name is copied because the pointer setlocale returns may be overwritten by the next
  // setlocale call.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  const char* locpath = std::getenv("LOCPATH");
  const std::optional<std::string> saved_locpath =
      locpath != nullptr ? std::optional<std::string>(locpath) : std::nullopt;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vemra-locale-" + std::to_string(getpid()));
  const std::optional<std::string> locale = use_comma_locale(dir);
  if (locale) {
    // The locale is in force: strtod stops at the ".".
    EXPECT_EQ(std::strtod("30.5", nullptr), 30.0) << *locale;
    EXPECT_EQ(parse_decimal("30.5"), 30.5);
    EXPECT_EQ(parse_decimal("-0.25"), -0.25);
    EXPECT_EQ(threshold_text(30.5), "30_5");
    EXPECT_EQ(shortest_plain_decimal(1.5e-7), "0.00000015");
  }
  // Restoring comes before the skip, since GTEST_SKIP returns from the test and would otherwise
  // leave the locale, LOCPATH and the directory changed.
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (saved_locpath) {
    setenv("LOCPATH", saved_locpath->c_str(), 1);
  } else {
    unsetenv("LOCPATH");
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  if (!locale) GTEST_SKIP() << "no locale with a decimal comma is installed or can be built";
}

TEST(ThresholdText, WritesTheShortestPlainDecimal) {
  struct Case {
    double value;
    std::string text;
  };
  // Here "_" stands for the point and "neg" for a minus, also on -0.0 and -inf. No exponent is
  // written, so the shortest round-trip digit "1" of 1e23 is padded with 23 zeros.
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
      // Bit patterns are compared so that -0.0 must come back as -0.0, not merely as something
      // equal to zero.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*parse_decimal(plain)),
                std::bit_cast<std::uint64_t>(c.value))
          << plain;
    }
  }
}

}  // namespace
}  // namespace vemra
