/*
 * Tracks how often a leaf changes: observe_update runs one predict-and-correct pass of the filter
 * in place, with the time since the previous change as the measurement, then bounds the interval
 * estimate and returns its reciprocal. observe_change wraps it: it steps a copy and keeps the copy
 * only when every state and covariance entry is still finite. The predicted, innovation and gain
 * fields hold the results of the latest step.
 */
#include "tracking/kalman.h"

#include <cmath>

namespace vemra {

namespace {

// Row-by-column product; it is not commutative, so callers keep the bracketed order of the
// filter's formulas.
KalmanMat2 multiply(const KalmanMat2& a, const KalmanMat2& b) {
  KalmanMat2 r;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j];
  return r;
}

KalmanMat2 transpose(const KalmanMat2& a) { return {{{a[0][0], a[1][0]}, {a[0][1], a[1][1]}}}; }

// The smallest and largest interval the estimate may take; NaN passes.
constexpr double kMinInterval = 1e-4;
constexpr double kMaxInterval = 100.0;

// Checks only state and covariance, the fields carried into the next step; the other results are
// recomputed by every step.
bool finite_filter(const KalmanTracker& k) {
  for (int i = 0; i < 2; ++i) {
    if (!std::isfinite(k.state[i])) return false;
    for (int j = 0; j < 2; ++j)
      if (!std::isfinite(k.covariance[i][j])) return false;
  }
  return true;
}

}  // namespace

KalmanMat2 kalman_transition(double dt) { return {{{1.0, dt}, {0.0, 1.0}}}; }

// The drift starts at zero and is never measured, since H = [1, 0]; it moves only through gain[1],
// which comes from the predicted covariance.
KalmanTracker new_tracker(double x0) {
  KalmanTracker t;
  t.state = {x0, 0.0};
  t.covariance = {{{30.0, 0.0}, {0.0, 100.0}}};
  t.transition = kalman_transition;
  t.observation = {1.0, 0.0};
  t.process_noise = {{{0.05, 1.0}, {1.0, 20.0}}};
  t.measurement_noise = 0.05;
  return t;
}

double observe_update(KalmanTracker& k, double t) {
  // The first change has no interval to measure, so the state is left as it is.
  if (!k.last_time) {
    k.last_time = t;
    return 0.0;
  }
  const double dt = t - *k.last_time;
  k.last_time = t;

  const KalmanMat2 F = k.transition(dt);
  const KalmanVec2& H = k.observation;

  // Predict: x' = F x, P' = (F P) F^T + Q.
  for (int i = 0; i < 2; ++i) k.predicted_state[i] = F[i][0] * k.state[0] + F[i][1] * k.state[1];
  const KalmanMat2 FPFt = multiply(multiply(F, k.covariance), transpose(F));
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) k.predicted_covariance[i][j] = FPFt[i][j] + k.process_noise[i][j];
  const KalmanMat2& PP = k.predicted_covariance;

  // The measurement is the interval itself: y = z - H x'.
  k.innovation = dt - (H[0] * k.predicted_state[0] + H[1] * k.predicted_state[1]);

  // S = (H P') H^T + R; a 1x1 matrix, so its inverse is 1 / S.
  const KalmanVec2 HP = {H[0] * PP[0][0] + H[1] * PP[1][0], H[0] * PP[0][1] + H[1] * PP[1][1]};
  k.innovation_covariance = (HP[0] * H[0] + HP[1] * H[1]) + k.measurement_noise;
  // Worked step from new_tracker(0.5) with dt = 1: P' = [[130.05, 101], [101, 120]], S = 130.1, K
  // ≈ [0.9996, 0.776], y = 0.5, so the interval becomes ≈ 0.9998 s and the frequency ≈ 1.0.
  const double S_inv = 1.0 / k.innovation_covariance;

  // K = (P' H^T) S^-1.
  for (int i = 0; i < 2; ++i) k.gain[i] = (PP[i][0] * H[0] + PP[i][1] * H[1]) * S_inv;

  // x = x' + K y; P = P' - (K H) P'.
  for (int i = 0; i < 2; ++i) k.state[i] = k.predicted_state[i] + k.gain[i] * k.innovation;
  const KalmanMat2 KH = {{{k.gain[0] * H[0], k.gain[0] * H[1]}, {k.gain[1] * H[0], k.gain[1] * H[1]}}};
  const KalmanMat2 KHP = multiply(KH, PP);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) k.covariance[i][j] = PP[i][j] - KHP[i][j];

  // The bound is written into the state itself, so the next prediction starts from it; e.g. an
  // estimate of 500 s becomes 100 s and the frequency 0.01.
  double& interval = k.state[0];
  if (interval < kMinInterval) interval = kMinInterval;
  if (interval > kMaxInterval) interval = kMaxInterval;
  return 1.0 / interval;
}

void observe_change(KalmanTracker& tracker, double t, double& frequency) {
  // Returning here leaves last_time as it was, so the next interval still counts from the previous
  // accepted change.
  if (!std::isfinite(t)) return;
  if (!tracker.last_time || !finite_filter(tracker)) {
    frequency = observe_update(tracker, t);
    return;
  }
  // observe_update overwrites state and covariance as it goes, so a step that ends non-finite is
  // run on a copy and never reaches the tracker.
  KalmanTracker trial = tracker;
  const double estimate = observe_update(trial, t);
  if (!finite_filter(trial)) {
    tracker.last_time = t;
    return;
  }
  tracker = trial;
  frequency = estimate;
}

}  // namespace vemra
