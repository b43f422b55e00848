// Timed writers: the period conversion, sending until stopped, stop and
// join, the unrepresentable deadline and the join failure report.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channels/timed_writer.h"
#include "circuit/errors.h"

namespace vemra {
namespace {

using namespace std::chrono_literals;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kNegative = "cannot convert float seconds to Duration: value is negative";
const std::string kTooBig = "cannot convert float seconds to Duration: value is either too big or NaN";

std::string period_error(double frequency) {
  try {
    period_from_frequency(frequency);
  } catch (const InternalError& e) {
    return e.what();
  }
  return "";
}

TEST(TimedWriterPeriod, ConvertsExactlyWithTiesToEven) {
  struct Case {
    double frequency;
    Period period;
  };
  const std::vector<Case> cases = {
      {2.0, {0, 500000000}},
      {3.0, {0, 333333333}},
      {7.0, {0, 142857143}},
      {1.0, {1, 0}},
      {0.25, {4, 0}},
      {kInf, {0, 0}},
      {-kInf, {0, 0}},  // 1 / -inf is -0.0, which is not negative
      {4e9, {0, 0}},          // 0.25 ns rounds down
      {1.0 / 3e-9, {0, 3}},
      {std::ldexp(1.0, -10), {1024, 0}},
      {std::ldexp(1.0, -63), {9223372036854775808ull, 0}},
      {std::ldexp(1.0, 30), {0, 1}},  // 0.931 ns
      // Rounding the double product q * 1e9 would give 2 and 596854.
      {4e8, {0, 3}},                    // q lies just above 2.5 ns
      {1675.4502144157411, {0, 596855}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(period_from_frequency(c.frequency), c.period) << "frequency " << c.frequency;
  }
}

TEST(TimedWriterPeriod, HalfNanosecondsRoundToEven) {
  // 2^-30 s = 0.931322574615478515625 ns exactly; 1 / 2^-30 = 2^30 exactly.
  // Multiples of 2^-31 s hit exact half nanoseconds only where 1e9 * k / 2^31 has
  // fraction .5, so search small k and compare with the rounding rule directly.
  int checked = 0;
  for (uint64_t k = 1; k < 4096; ++k) {
    const double q = std::ldexp(static_cast<double>(k), -10);  // k / 1024 seconds
    const double frequency = 1.0 / q;
    if (1.0 / frequency != q) continue;
    // k / 1024 s = k * 976562.5 ns: a tie exactly when k is odd.
    const uint64_t twice = k * 1953125;  // 2 * k * 976562.5
    uint64_t floor_ns = twice / 2;
    uint64_t expected = floor_ns;
    if (twice % 2 == 1 && floor_ns % 2 == 1) expected += 1;
    const Period p = period_from_frequency(frequency);
    EXPECT_EQ(p.seconds * 1000000000ull + p.nanos, expected) << "k " << k;
    ++checked;
  }
  EXPECT_GT(checked, 1000);
}

TEST(TimedWriterPeriod, RefusesNegativeNanAndTooBigInThatOrder) {
  EXPECT_EQ(period_error(-1.0), kNegative);
  EXPECT_EQ(period_error(-0.0), kNegative);  // quotient -inf
  EXPECT_EQ(period_error(0.0), kTooBig);     // quotient +inf
  EXPECT_EQ(period_error(kNaN), kTooBig);
  EXPECT_EQ(period_error(1.0 / 18446744073709551616.0), kTooBig);  // exactly 2^64 seconds
  EXPECT_EQ(period_error(std::numeric_limits<double>::denorm_min()), kTooBig);
}

TEST(TimedWriterDeadline, AnUnrepresentableDeadlineIsEmpty) {
  const auto now = MonotonicClock::now();
  EXPECT_EQ(deadline_after(now, Period{1, 5}), now + 1s + 5ns);
  EXPECT_FALSE(deadline_after(now, Period{uint64_t{1} << 40, 0}).has_value());
  EXPECT_FALSE(deadline_after(now, Period{~uint64_t{0}, 999999999}).has_value());
}

SharedVectorHandle shared(Vector v) { return std::make_shared<SharedVectorCell>(std::move(v)); }

TEST(TimedWriter, SendsTheSharedVectorUntilStoppedAndSeesChanges) {
  auto [sender, receiver] = make_channel<Message>();
  SharedVectorHandle vector = shared(Vector{0.25, 0.5});
  TimedWriter writer(sender, vector, 1000.0);
  start_timed_writer(writer);
  ASSERT_TRUE(writer.stop.has_value());
  ASSERT_TRUE(writer.thread.has_value());

  Received<Message> first = receiver.recv();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->values, (Vector{0.25, 0.5}));
  EXPECT_GT(first->timestamp, 1.7e9);

  // A change of length reaches a later message whole.
  { *vector->lock() = Vector{0.9}; }
  for (;;) {
    Received<Message> got = receiver.recv();
    ASSERT_TRUE(got.ok());
    if (got->values.size() == 1) {
      EXPECT_EQ(got->values, (Vector{0.9}));
      break;
    }
    EXPECT_EQ(got->values, (Vector{0.25, 0.5}));
  }

  stop_timed_writer(writer);
  EXPECT_FALSE(writer.stop.has_value());
  EXPECT_FALSE(writer.thread.has_value());
  EXPECT_EQ(writer.vector, nullptr);
  // Nothing arrives after the stop returned; only the test's own sender is left.
  while (receiver.try_recv().ok()) {
  }
  sender = ChannelSender();
  EXPECT_EQ(receiver.recv().error(), RecvError::Disconnected);
}

TEST(TimedWriter, AFiniteFrequencySendsOncePerPeriod) {
  // 2 Hz: each send comes a period after the previous one returned. A loaded
  // machine can only make sends later, never earlier, so the bounds below
  // are all on the side of too many or too close messages.
  auto [sender, receiver] = make_channel<Message>();
  TimedWriter writer(sender, shared(Vector{1.0}), 2.0);
  start_timed_writer(writer);
  Received<Message> first = receiver.recv();
  ASSERT_TRUE(first.ok());
  std::vector<double> stamps{first->timestamp};

  // Within 1.2 s of the first message the period leaves room for two more.
  const auto window_end = MonotonicClock::now() + 1200ms;
  for (Received<Message> got = receiver.recv_until(window_end); got.ok(); got = receiver.recv_until(window_end)) {
    stamps.push_back(got->timestamp);
  }
  EXPECT_LE(stamps.size(), 3u);

  // It keeps sending: a few more, each well within a generous wait.
  while (stamps.size() < 5) {
    Received<Message> got = receiver.recv_until(MonotonicClock::now() + 5s);
    ASSERT_TRUE(got.ok()) << "no message within 5 s after " << stamps.size();
    stamps.push_back(got->timestamp);
  }
  stop_timed_writer(writer);
  for (size_t i = 1; i < stamps.size(); ++i) {
    EXPECT_GE(stamps[i] - stamps[i - 1], 0.45) << "interval " << i;
  }
}

TEST(TimedWriter, ASecondStartStartsNoSecondThreadAndReadsNoFrequency) {
  auto [sender, receiver] = make_channel<Message>();
  TimedWriter writer(sender, shared(Vector{1.0}), 100.0);
  start_timed_writer(writer);
  const std::thread::id first = writer.thread->thread.get_id();
  writer.frequency = kNaN;  // would fail if it were read again
  EXPECT_NO_THROW(start_timed_writer(writer));
  EXPECT_EQ(writer.thread->thread.get_id(), first);
  stop_timed_writer(writer);
}

TEST(TimedWriter, ARefusedFrequencyStartsNothing) {
  auto [sender, receiver] = make_channel<Message>();
  TimedWriter writer(sender, shared(Vector{1.0}), 0.0);
  EXPECT_THROW(start_timed_writer(writer), InternalError);
  EXPECT_FALSE(writer.stop.has_value());
  EXPECT_FALSE(writer.thread.has_value());
  EXPECT_NO_THROW(stop_timed_writer(writer));
  EXPECT_EQ(receiver.try_recv().error(), RecvError::Empty);
}

TEST(TimedWriter, AZeroPeriodSendsWithoutPauseAndStillStops) {
  auto [sender, receiver] = make_channel<Message>();
  TimedWriter writer(sender, shared(Vector{1.0}), kInf);
  start_timed_writer(writer);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(receiver.recv().ok());
  stop_timed_writer(writer);
}

TEST(TimedWriter, AnUnrepresentableDeadlineWaitsForTheStopAlone) {
  auto [sender, receiver] = make_channel<Message>();
  TimedWriter writer(sender, shared(Vector{1.0}), 1e-12);  // 1e12 s: beyond the clock's range
  start_timed_writer(writer);
  EXPECT_TRUE(receiver.recv().ok());
  EXPECT_EQ(receiver.recv_until(MonotonicClock::now() + 20ms).error(), RecvError::Timeout);
  const auto before = MonotonicClock::now();
  stop_timed_writer(writer);
  EXPECT_LT(MonotonicClock::now() - before, 5s);
}

TEST(TimedWriter, AStopEndsALongWaitAtOnce) {
  auto [sender, receiver] = make_channel<Message>();
  TimedWriter writer(sender, shared(Vector{1.0}), 1e-4);  // a period of 10000 s
  start_timed_writer(writer);
  EXPECT_TRUE(receiver.recv().ok());
  const auto before = MonotonicClock::now();
  stop_timed_writer(writer);
  EXPECT_LT(MonotonicClock::now() - before, 5s);
}

TEST(TimedWriter, AWriterOnAChannelWithoutReceiverKeepsRunning) {
  auto [sender, receiver] = make_channel<Message>();
  { auto gone = std::move(receiver); }
  SharedVectorHandle vector = shared(Vector{1.0});
  TimedWriter writer(sender, vector, 1000.0);
  start_timed_writer(writer);
  std::this_thread::sleep_for(10ms);
  // Still alive: it keeps its handle of the vector until stopped.
  EXPECT_EQ(vector.use_count(), 3);
  EXPECT_NO_THROW(stop_timed_writer(writer));
  EXPECT_EQ(vector.use_count(), 1);
}

TEST(TimedWriter, AThreadEndedByAFailureIsReportedAtTheJoin) {
  auto [sender, receiver] = make_channel<Message>();
  SharedVectorHandle vector = shared(Vector{1.0});
  vector->lock().release_poisoned();
  TimedWriter writer(sender, vector, 1000.0);
  testing::internal::CaptureStderr();
  start_timed_writer(writer);
  try {
    stop_timed_writer(writer);
    ADD_FAILURE() << "the join failure was not reported";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "Could not join with writer thread!");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(SharedVectorCell::poisoned_message()), std::string::npos) << err;
  // Everything was released all the same.
  EXPECT_FALSE(writer.thread.has_value());
  EXPECT_EQ(writer.vector, nullptr);
  EXPECT_EQ(vector.use_count(), 1);
}

TEST(TimedWriter, StopAllStopsInOrderCountsFailuresAndEmptiesTheList) {
  auto [sender, receiver] = make_channel<Message>();
  SharedVectorHandle bad = shared(Vector{1.0});
  bad->lock().release_poisoned();
  std::vector<TimedWriter> writers;
  writers.emplace_back(sender, shared(Vector{1.0}), 1000.0);
  writers.emplace_back(sender, bad, 1000.0);
  writers.emplace_back(sender, shared(Vector{2.0}), 1000.0);
  testing::internal::CaptureStderr();
  for (TimedWriter& w : writers) start_timed_writer(w);
  EXPECT_EQ(stop_all_timed_writers(writers), 1u);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(writers.empty());
  sender = ChannelSender();
  while (receiver.recv().ok()) {
  }
  EXPECT_EQ(bad.use_count(), 1);
}

TEST(TimedWriter, DestroyingARunningWriterStopsAndJoinsIt) {
  auto [sender, receiver] = make_channel<Message>();
  SharedVectorHandle vector = shared(Vector{1.0});
  {
    TimedWriter writer(sender, vector, 1000.0);
    start_timed_writer(writer);
    TimedWriter moved = std::move(writer);
  }
  EXPECT_EQ(vector.use_count(), 1);
  sender = ChannelSender();
  while (receiver.recv().ok()) {
  }
}

}  // namespace
}  // namespace vemra
