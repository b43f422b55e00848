// Sending values, the wall-clock timestamp and the thresholds' normal form.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <vector>

#include "channels/message.h"
#include "channels/thresholds.h"
#include "circuit/errors.h"

namespace vemra {
namespace {

// A NaN or negative timestamp is passed on as given. The message's values use the same storage as
// the caller's Vector rather than a copy.
TEST(SendValues, AGivenTimestampArrivesUnchangedAndValuesShareStorage) {
  auto [sender, receiver] = make_channel<Message>();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Vector values{0.1, 0.2};
  send_values(sender, values, nan);
  send_values(sender, values, -5.0);
  Received<Message> first = receiver.recv();
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(std::isnan(first->timestamp));
  EXPECT_TRUE(first->values.shares_storage_with(values));
  EXPECT_EQ(receiver.recv()->timestamp, -5.0);
}

TEST(SendValues, WithoutATimestampTakesTheWallClock) {
  auto [sender, receiver] = make_channel<Message>();
  timespec before{};
  clock_gettime(CLOCK_REALTIME, &before);
  send_values(sender, Vector{1.0}, std::nullopt);
  timespec after{};
  clock_gettime(CLOCK_REALTIME, &after);
  // The stamp must fall between two CLOCK_REALTIME readings taken around the send, both turned
  // into seconds by unix_seconds.
  const double stamp = receiver.recv()->timestamp;
  EXPECT_GE(stamp, *unix_seconds(before));
  EXPECT_LE(stamp, *unix_seconds(after));
}

TEST(SendValues, ASendToAGoneReceiverIsLostSilently) {
  auto [sender, receiver] = make_channel<Message>();
  { auto gone = std::move(receiver); }
  // The receiver was destroyed in the block above, so this send has nowhere to go and must not
  // throw.
  EXPECT_NO_THROW(send_values(sender, Vector{0.5}, 1.0));
}

TEST(UnixSeconds, AddsWholeSecondsAndNanosecondsAndRefusesTimesBeforeTheEpoch) {
  EXPECT_EQ(*unix_seconds(timespec{0, 0}), 0.0);
  // Two conversions, one division, one addition.
  const double expected = static_cast<double>(1765700000LL) + static_cast<double>(123456789) / 1e9;
  EXPECT_EQ(*unix_seconds(timespec{1765700000, 123456789}), expected);
  // One second before the epoch plus 999999999 ns is still before it, so no value is returned.
  EXPECT_FALSE(unix_seconds(timespec{-1, 999999999}).has_value());
}

TEST(Thresholds, NormalForm) {
  struct Case {
    std::vector<double> in, out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Thresholds are sorted, and a value only 5e-13 above the last kept one is merged into it, while
  // a gap of 1e-12 keeps both. In the fifth row, 6e-13 is dropped against 0.0. 1.2e-12 is then
  // kept, because it is compared with 0.0 and not with the dropped value.
  const std::vector<Case> cases = {
      {{}, {}},
      {{0.4}, {0.4}},
      {{nan}, {}},  // a single value is not examined
      {{0.3, 0.1, 0.2, 0.1 + 5e-13}, {0.1, 0.2, 0.3}},
      {{0.0, 6e-13, 1.2e-12}, {0.0, 1.2e-12}},  // compared with the last kept value
      {{2.0, 1.0, 1.0 + 1e-12}, {1.0, 1.0 + 1e-12, 2.0}},
  };
  for (const Case& c : cases) {
    std::vector<double> t = c.in;
    normalize_thresholds(t);
    // NaN never equals itself, so the single-NaN row is checked with isnan instead of vector
    // equality.
    if (c.in.size() == 1 && std::isnan(c.in[0])) {
      ASSERT_EQ(t.size(), 1u);
      EXPECT_TRUE(std::isnan(t[0]));
      continue;
    }
    EXPECT_EQ(t, c.out);
  }
}

TEST(Thresholds, TheFirstOfEqualZerosSurvives) {
  // -0.0 and 0.0 compare equal, so only one is kept. signbit shows which one: the one that came
  // first in the input.
  std::vector<double> t{-0.0, 0.0};
  normalize_thresholds(t);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_TRUE(std::signbit(t[0]));
  t = {0.0, -0.0};
  normalize_thresholds(t);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_FALSE(std::signbit(t[0]));
}

TEST(Thresholds, NanAmongSeveralIsAnInternalError) {
  std::vector<double> t{0.1, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_THROW(normalize_thresholds(t), InternalError);
}

TEST(Thresholds, WriterConstructorsNormalizeAndKeepTheSender) {
  auto [sender, receiver] = make_channel<Message>();
  // Both constructors normalize their thresholds, so {3.0, 3.0, 1.0} becomes {1.0, 3.0}.
  DensityWriter density = new_density_writer(sender, {0.5, 0.1});
  NumberWriter number = new_number_writer(sender, {3.0, 3.0, 1.0});
  EXPECT_EQ(density.thresholds, (std::vector<double>{0.1, 0.5}));
  EXPECT_EQ(number.thresholds, (std::vector<double>{1.0, 3.0}));
  EXPECT_TRUE(density.sender.same_channel(sender));
  EXPECT_TRUE(number.sender.same_channel(sender));
}

}  // namespace
}  // namespace vemra
