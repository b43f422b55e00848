#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tracking/kalman.h"

namespace vemra {
namespace {

TEST(Kalman, NewTrackerContents) {
  const KalmanTracker k = new_tracker(2.5);
  EXPECT_FALSE(k.last_time.has_value());
  EXPECT_EQ(k.state, (KalmanVec2{2.5, 0.0}));
  EXPECT_EQ(k.covariance, (KalmanMat2{{{30, 0}, {0, 100}}}));
  EXPECT_EQ(k.process_noise, (KalmanMat2{{{0.05, 1}, {1, 20}}}));
  EXPECT_EQ(k.observation, (KalmanVec2{1, 0}));
  EXPECT_EQ(k.measurement_noise, 0.05);
  EXPECT_EQ(k.transition(0.5), (KalmanMat2{{{1, 0.5}, {0, 1}}}));
}

TEST(Kalman, FirstChangeOnlyRecordsTheTime) {
  KalmanTracker k = new_tracker(3.0);
  EXPECT_EQ(observe_update(k, 100.0), 0.0);
  EXPECT_EQ(k.last_time, 100.0);
  EXPECT_EQ(k.state, (KalmanVec2{3.0, 0.0}));
  EXPECT_EQ(k.covariance, (KalmanMat2{{{30, 0}, {0, 100}}}));
}

TEST(Kalman, WorkedExample) {
  KalmanTracker k = new_tracker(0.0);
  EXPECT_EQ(observe_update(k, 100.0), 0.0);
  EXPECT_NEAR(observe_update(k, 100.5), 2.0018165, 1e-6);
  EXPECT_NEAR(k.state[0], 0.4995463, 1e-6);
  EXPECT_NEAR(k.state[1], 0.4627949, 1e-6);
  EXPECT_NEAR(observe_update(k, 101.0), 1.9974922, 1e-6);
}

TEST(Kalman, IntervalLimits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double second_time;
    double frequency;  // NaN expected as NaN
  };
  const std::vector<Case> cases = {
      {100.0, 10000.0},  // no interval: the estimate is raised to 1e-4 s
      {1100.0, 0.01},    // a long pause: the estimate is capped at 100 s
      {nan, nan},
  };
  for (const Case& c : cases) {
    KalmanTracker k = new_tracker(0.0);
    observe_update(k, 100.0);
    const double f = observe_update(k, c.second_time);
    if (std::isnan(c.frequency)) {
      EXPECT_TRUE(std::isnan(f));
      EXPECT_TRUE(std::isnan(k.state[0]));  // the clamp keeps NaN
      EXPECT_TRUE(std::isnan(observe_update(k, 200.0)));  // and it stays for good
    } else {
      EXPECT_DOUBLE_EQ(f, c.frequency) << c.second_time;
    }
  }
}

// A timestamp the filter cannot digest leaves it as it was; the leaf keeps
// its frequency, and the next sound change steps from there.
TEST(Kalman, ObserveChangeSkipsTimestampsThatWouldLeaveTheFilterNotFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {nan, inf, -inf, 1e308}) {
    KalmanTracker k = new_tracker(0.0);
    double frequency = -1.0;
    observe_change(k, 100.0, frequency);
    EXPECT_EQ(frequency, 0.0);
    observe_change(k, 100.5, frequency);
    const double before = frequency;
    const KalmanVec2 state = k.state;
    observe_change(k, bad, frequency);
    EXPECT_EQ(frequency, before) << bad;
    EXPECT_EQ(k.state, state) << bad;
    // NaN and infinities are not kept as a time; 1e308 is, so the interval
    // after it is as unusable and skipped too.
    if (bad == 1e308) observe_change(k, 101.0, frequency);
    observe_change(k, 101.0 + (bad == 1e308), frequency);
    EXPECT_TRUE(std::isfinite(frequency)) << bad;
    EXPECT_GT(frequency, 0.0) << bad;
  }
  // A sound change steps exactly as observe_update does.
  KalmanTracker a = new_tracker(0.0), b = new_tracker(0.0);
  double frequency = 0.0;
  for (double t : {100.0, 100.5, 101.0}) {
    observe_change(a, t, frequency);
    EXPECT_EQ(frequency, observe_update(b, t));
  }
  // A filter already NaN (x0 NaN) steps as before.
  KalmanTracker n = new_tracker(nan);
  observe_change(n, 1.0, frequency);
  observe_change(n, 2.0, frequency);
  EXPECT_TRUE(std::isnan(frequency));
}

}  // namespace
}  // namespace vemra
