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

}  // namespace
}  // namespace vemra
