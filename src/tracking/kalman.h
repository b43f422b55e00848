#pragma once
// The update-frequency tracker of a leaf: a two-state Kalman filter over the
// intervals between the leaf's accepted changes. state[0] is the estimated
// interval in seconds, state[1] its drift in seconds per second; the leaf's
// update frequency is 1 / state[0].
//
// The matrices are 2x2 at most, so the arithmetic is written out by hand, with
// every product taken in the bracketed order of the filter's steps.
#include <array>
#include <optional>

namespace vemra {

using KalmanVec2 = std::array<double, 2>;                 // 2-vector, or a 1x2 / 2x1 matrix
using KalmanMat2 = std::array<std::array<double, 2>, 2>;  // rows by columns

// The transition matrix [[1, dt], [0, 1]] of an interval dt.
KalmanMat2 kalman_transition(double dt);

struct KalmanTracker {
  std::optional<double> last_time;  // time of the previous accepted change
  KalmanVec2 predicted_state{};
  KalmanMat2 predicted_covariance{};
  KalmanVec2 state{};
  KalmanMat2 covariance{};
  KalmanMat2 (*transition)(double) = kalman_transition;
  KalmanVec2 observation{};  // H, 1x2
  KalmanMat2 process_noise{};
  double measurement_noise = 0.0;  // R, 1x1
  double innovation = 0.0;         // y, 1-vector
  double innovation_covariance = 0.0;  // S, 1x1
  KalmanVec2 gain{};               // K, 2x1
};

// A tracker whose interval estimate starts at x0 and that has seen no change.
KalmanTracker new_tracker(double x0);

// Feeds an accepted change at time t; returns the new update frequency in
// changes per second (0.0 for the first change, which only records the time).
double observe_update(KalmanTracker& tracker, double t);

// What a leaf feeds its tracker: observe_update, with `frequency` set to its
// result, unless the timestamp would leave the filter NaN for good. A NaN or
// infinite t is ignored; a step whose state or covariance would not be
// finite (an interval too large to square, such as 1e308 s) is not taken and
// only its time is kept, so the next interval counts from it. In both cases
// the state and `frequency` stay as they were. A filter that is not finite
// already (x0 NaN) steps as before.
void observe_change(KalmanTracker& tracker, double t, double& frequency);

}  // namespace vemra
