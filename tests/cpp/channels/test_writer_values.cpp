// The bin layouts that the Number and Density writers send.
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "channels/writer_values.h"

namespace vemra {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<double> elements(const Vector& v) { return {v.begin(), v.end()}; }

std::vector<double> density(const std::vector<double>& thresholds, const char* name, std::vector<Vector> params) {
  Expected<Vector> value = density_writer_value(thresholds, name, params);
  EXPECT_TRUE(value.ok()) << (value.ok() ? "" : value.error());
  return value.ok() ? elements(value.value()) : std::vector<double>{};
}

TEST(NumberWriterValue, OneHotRowsPerBin) {
  struct Case {
    std::vector<double> thresholds;
    Vector values;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      // bins 0, 0, 1, 1, 2, 2: a number equal to a threshold lies in the lower bin, NaN in the top one
      {{10, 20}, {5, 10, 15, 20, 25, kNaN}, {1, 1, 0, 0, 0, 0, /**/ 0, 0, 1, 1, 0, 0, /**/ 0, 0, 0, 0, 1, 1}},
      {{0.5}, {0.5}, {1, 0}},
      {{}, {3, 4}, {1, 1}},
      {{1}, {-kInf, kInf}, {1, 0, 0, 1}},
      {{1, 2, 3}, {}, {}},
      {{1, 2, 3}, {2.5}, {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(elements(number_writer_value(c.thresholds, c.values)), c.expected);
  }
}

TEST(DistributionName, AsciiLettersCompareWithoutCase) {
  for (const char* name : {"normal", "Normal", "NORMAL"}) {
    ASSERT_TRUE(distribution_from_name(name).ok());
    EXPECT_EQ(distribution_from_name(name).value(), Distribution::Normal);
  }
  EXPECT_EQ(distribution_from_name("LogNormal").value(), Distribution::LogNormal);
  EXPECT_EQ(distribution_from_name("EXPONENTIAL").value(), Distribution::Exponential);
  EXPECT_EQ(distribution_from_name("Uniform").value(), Distribution::Uniform);
  for (auto [name, shown] : {std::pair{"Gauss", "gauss"}, {" normal", " normal"}, {"log normal", "log normal"},
                             {"NORMÁL", "normÁl"}}) {
    Expected<Distribution> kind = distribution_from_name(name);
    ASSERT_FALSE(kind.ok());
    EXPECT_EQ(kind.error(),
              fmt::format("Unknown distribution '{}'. Supported: normal, lognormal, exponential, uniform", shown));
  }
}

TEST(DensityWriterValue, TooFewVectorsAreRefusedAfterTheName) {
  struct Case {
    const char* name;
    size_t given;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{{"normal", 1, "Normal requires [[means], [stds]]"},
                                         {"lognormal", 1, "LogNormal requires [[log_means], [log_stds]]"},
                                         {"exponential", 0, "Exponential requires [[rates]]"},
                                         {"uniform", 1, "Uniform requires [[lows], [highs]]"}}) {
    // Refused also when no threshold would need the vectors.
    for (const std::vector<double>& thresholds : {std::vector<double>{}, std::vector<double>{1.0}}) {
      Expected<Vector> value = density_writer_value(thresholds, c.name, std::vector<Vector>(c.given, Vector{1.0}));
      ASSERT_FALSE(value.ok());
      EXPECT_EQ(value.error(), c.message);
    }
  }
  Expected<Vector> unknown = density_writer_value({}, "Gauss", {});
  ASSERT_FALSE(unknown.ok());
  EXPECT_THAT(unknown.error(), ::testing::StartsWith("Unknown distribution 'gauss'"));
}

TEST(DensityWriterValue, NoThresholdsSendOneElement) {
  EXPECT_EQ(density({}, "normal", {Vector{0, 1, 2}, Vector{1, 1, 1}}), std::vector<double>{1.0});
  EXPECT_EQ(density({}, "exponential", {Vector{}}), std::vector<double>{1.0});
}

TEST(DensityWriterValue, MassesOfTheBins) {
  // Normal at its mean: the approximation gives 0.5 + 5e-10, not 0.5.
  EXPECT_NEAR(normal_cdf(0.0, 0.0, 1.0), 0.5000000005, 1e-15);
  EXPECT_THAT(density({0}, "normal", {Vector{0}, Vector{1}}),
              ElementsAre(DoubleNear(0.5000000005, 1e-15), DoubleNear(0.4999999995, 1e-15)));
  // Far from the mean the approximation saturates at exactly 0 and 1.
  EXPECT_THAT(density({-100, 100}, "normal", {Vector{0}, Vector{1}}), ElementsAre(0.0, 1.0, 0.0));
  EXPECT_THAT(density({-1, 1}, "exponential", {Vector{1, 2}}),
              ElementsAre(0.0, 0.0, 1 - std::exp(-1.0), 1 - std::exp(-2.0), 1.0 - (1 - std::exp(-1.0)),
                          1.0 - (1 - std::exp(-2.0))));
  EXPECT_THAT(density({2.5, 5}, "uniform", {Vector{0}, Vector{10}}), ElementsAre(0.25, 0.25, 0.5));
  EXPECT_THAT(density({3}, "uniform", {Vector{3}, Vector{3}}), ElementsAre(0.0, 1.0));
  EXPECT_THAT(density({0}, "lognormal", {Vector{0}, Vector{1}}), ElementsAre(0.0, 1.0));
  // ln 1 = 0: the lognormal at 1 is the normal at its mean.
  EXPECT_THAT(density({1}, "LogNormal", {Vector{0}, Vector{1}}),
              ElementsAre(DoubleNear(0.5000000005, 1e-15), DoubleNear(0.4999999995, 1e-15)));
}

TEST(DensityWriterValue, SlotsPairTheVectorsUpToTheShorter) {
  // Three means, two stds: two slots; vectors beyond those used are ignored.
  const std::vector<double> value = density({100}, "normal", {Vector{0, 0, 0}, Vector{1, 1}, Vector{7}});
  EXPECT_THAT(value, ElementsAre(1.0, 1.0, 0.0, 0.0));
  // Lognormal keeps the shorter length on both sides of zero, so thresholds
  // on both sides give columns of one length.
  EXPECT_THAT(density({-1, 1}, "lognormal", {Vector{0, 0, 0}, Vector{1, 1}}),
              ElementsAre(0.0, 0.0, DoubleNear(0.5, 1e-9), DoubleNear(0.5, 1e-9), DoubleNear(0.5, 1e-9),
                          DoubleNear(0.5, 1e-9)));
  EXPECT_THAT(density({-1}, "lognormal", {Vector{0, 0, 0}, Vector{1}}), ElementsAre(0.0, 1.0));
}

TEST(DensityWriterValue, NaNAndNegativeMassesBecomeZero) {
  // A zero std: the column is 0, NaN (0/0 at the mean) and 1; every bin next to the NaN gets 0.
  EXPECT_THAT(density({-1, 0, 1}, "normal", {Vector{0}, Vector{0}}), ElementsAre(0.0, 0.0, 0.0, 0.0));
  // A negative std gives a falling column: the negative mass is clamped.
  const double at_minus_one = normal_cdf(-1, 0, -1), at_one = normal_cdf(1, 0, -1);
  ASSERT_GT(at_minus_one, at_one);
  EXPECT_THAT(density({-1, 1}, "normal", {Vector{0}, Vector{-1}}), ElementsAre(at_minus_one, 0.0, 1.0 - at_one));
  // A negative rate gives a column below zero.
  const std::vector<double> negative = density({1}, "exponential", {Vector{-1}});
  EXPECT_THAT(negative, ElementsAre(0.0, 1.0 - (1.0 - std::exp(1.0))));
  EXPECT_THAT(density({1}, "exponential", {Vector{kNaN}}), ElementsAre(0.0, 0.0));
}

}  // namespace
}  // namespace vemra
