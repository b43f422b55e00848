/*
 * Converts probability vectors into each semiring's value layout and back, builds complements
 * element by element, and checks value widths. Logarithmic encodings first clamp each probability
 * to [0, 1], so a negative input gives -inf rather than NaN. The CriticalExplanation helpers treat
 * a value as four blocks of n = size / 4 cells. ProbGradient and CriticalExplanation reject
 * unusable widths by throwing InternalError.
 */
#include "circuit/semiring.h"

#include <fmt/format.h>

namespace vemra {

namespace {
// ln(clamp(p, 0, 1)); NaN passes through (no ordered comparison holds for it).
inline double log_clamped(double p) noexcept {
  // Clamping before the logarithm maps negatives to ln 0 = -inf and anything above 1 to ln 1 = 0.
  if (p < 0.0) p = 0.0;
  if (p > 1.0) p = 1.0;
  return std::log(p);
}
}  // namespace

Vector log_from_probabilities(const Vector& p) {
  Vector out = Vector::uninitialized(p.size());
  double* o = out.mutable_data();
  const double* in = p.data();
  for (size_t k = 0; k < p.size(); ++k) o[k] = log_clamped(in[k]);
  return out;
}

Vector boolean_from_probabilities(const Vector& p) {
  Vector out = Vector::uninitialized(p.size());
  double* o = out.mutable_data();
  const double* in = p.data();
  for (size_t k = 0; k < p.size(); ++k) o[k] = in[k] > 0.0 ? 1.0 : 0.0;
  return out;
}

Vector critical_from_probabilities(const Vector& a, uint64_t leaf_index) {
  // For L = 10, n = 2: cells fill elements 0..7, and elements 8 and 9 keep the 0.0 written by the
  // constructor.
  const size_t L = a.size(), n = L / 4;
  Vector out(L, 0.0);
  double* o = out.mutable_data();
  const double tag = static_cast<double>(leaf_index);
  for (size_t j = 0; j < n; ++j) {
    const double q = log_clamped(a[j]);
    o[j] = q;
    o[n + j] = q;
    o[2 * n + j] = tag;
    o[3 * n + j] = q;
  }
  return out;
}

void critical_one(double* acc, size_t W) noexcept {
  // P and v blocks get ln 1 = 0 and everything from the tag block on gets +inf. For W = 10, n2 =
  // 4, so elements 4..9 (tail included) become +inf.
  const size_t n2 = 2 * (W / 4);
  for (size_t k = 0; k < n2; ++k) acc[k] = 0.0;
  for (size_t k = n2; k < W; ++k) acc[k] = kInf;
}

Vector critical_to_probabilities(Vector value) {
  const size_t L = value.size(), n = L / 4;
  double* v = value.mutable_data();
  // The tag block [2n, 3n) is skipped so the leaf index is not exponentiated. The second loop runs
  // to L, so tail elements past 4n are exponentiated too.
  for (size_t k = 0; k < 2 * n; ++k) v[k] = std::exp(v[k]);
  for (size_t k = 3 * n; k < L; ++k) v[k] = std::exp(v[k]);
  return value;
}

Vector exp_of(Vector value) {
  double* v = value.mutable_data();
  for (size_t k = 0; k < value.size(); ++k) v[k] = std::exp(v[k]);
  return value;
}

Vector log_complement(const Vector& p) {
  Vector out = Vector::uninitialized(p.size());
  double* o = out.mutable_data();
  // -expm1(ln p) equals 1 - p; the outer clamp keeps rounding results inside [0, 1]. For p = 0 the
  // result is 0, and for p = 1 it is -inf.
  for (size_t k = 0; k < p.size(); ++k) o[k] = log_clamped(-std::expm1(log_clamped(p[k])));
  return out;
}

Vector linear_complement(const Vector& p) {
  Vector out = Vector::uninitialized(p.size());
  double* o = out.mutable_data();
  for (size_t k = 0; k < p.size(); ++k) o[k] = 1.0 - p[k];
  return out;
}

Vector boolean_complement(const Vector& p) {
  Vector out = Vector::uninitialized(p.size());
  double* o = out.mutable_data();
  for (size_t k = 0; k < p.size(); ++k) o[k] = p[k] > 0.0 ? 0.0 : 1.0;
  return out;
}

Vector ProbGradient::from_probabilities(const Vector& p, uint64_t leaf_index) {
  if (p.empty()) throw InternalError("ProbGradient leaf value must have at least one element");
  Vector out(p.size(), 0.0);
  double* o = out.mutable_data();
  o[0] = p[0];
  // Slot 0 holds the probability, so leaf k marks slot k + 1. For size 3, leaf 1 sets o[2]; leaf 2
  // does not fit and leaves every derivative at 0.
  if (leaf_index < p.size() - 1) o[leaf_index + 1] = 1.0;
  return out;
}

void ProbGradient::check_value_size(uint64_t value_size) {
  if (value_size != 1)
    throw InternalError(
        fmt::format("ProbGradient does not support batching (value_size must be 1, got {})", value_size));
}

void CriticalExplanation::check_value_size(uint64_t value_size) {
  if (value_size == 0 || value_size % 4 != 0)
    throw InternalError(fmt::format(
        "CriticalExplanation's value_size must be 4 * n_cells (P, v, tag, w blocks), got {}", value_size));
}

}  // namespace vemra
