#pragma once
// The six semirings in which circuit values are computed, each a small policy
// type with static operations. Leaves, circuits, listeners and the compiler
// are templates over the policy, so the semiring is chosen once per compiled
// model and every operation below is a plain loop over contiguous doubles.
//
// Value layouts (W is the width of a value):
//   LogProb, MaxProduct   natural logarithms of probabilities, one per slot
//   Fuzzy, Boolean        plain degrees, one per slot
//   ProbGradient          [probability, derivative w.r.t. leaf 0, leaf 1, ...]
//   CriticalExplanation   four blocks P, v, tag, w of n = W / 4 cells each
//
// Sum states are reusable: one is allocated per circuit evaluation and reset
// with zero() for every sum, the product accumulator is reset with one().
// The element loops read and write distinct arrays (an accumulator never
// overlaps an input): __restrict says so, and the circuit code is built to
// vectorize them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "circuit/errors.h"
#include "circuit/vector.h"

namespace vemra {

enum class SemiringKind : uint8_t {
  LogProb = 0,
  MaxProduct = 1,
  Fuzzy = 2,
  Boolean = 3,
  ProbGradient = 4,
  CriticalExplanation = 5,
};

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Maximum and minimum that ignore a NaN operand (NaN only when both are NaN).
// std::max/std::min depend on the argument order where NaN is involved.
// Written so that the compiler emits maxsd/minsd plus a conditional move:
// no data-dependent branch in the sum loops.
inline double nan_ignoring_max(double a, double b) noexcept {
  const double m = b > a ? b : a;  // a NaN b leaves a
  return std::isnan(a) ? b : m;
}
inline double nan_ignoring_min(double a, double b) noexcept {
  const double m = b < a ? b : a;
  return std::isnan(a) ? b : m;
}

// ln(clamp(p, 0, 1)) per element; NaN stays NaN.
Vector log_from_probabilities(const Vector& p);
// 1.0 where p > 0, else 0.0 (NaN gives 0.0).
Vector boolean_from_probabilities(const Vector& p);
// Encodes the first quarter of `a` as CriticalExplanation cells of the leaf
// `leaf_index`: P = v = w = ln(clamp(a_j, 0, 1)), tag = leaf_index. The result
// has a's length; elements from 4 * (len / 4) on are 0.0.
Vector critical_from_probabilities(const Vector& a, uint64_t leaf_index);
// Fills acc[0, W) with the CriticalExplanation `one`.
void critical_one(double* acc, size_t W) noexcept;
inline void critical_one(Vector& acc) { critical_one(acc.mutable_data(), acc.size()); }
// exp on the P, v and w blocks, tag unchanged (in place when the value is owned).
Vector critical_to_probabilities(Vector value);
// exp of every element (in place when the value is owned).
Vector exp_of(Vector value);
// ln(clamp(-expm1(ln(clamp(p, 0, 1))), 0, 1)) per element; NaN stays NaN.
Vector log_complement(const Vector& p);
// 1 - p per element, not clamped.
Vector linear_complement(const Vector& p);
// 0.0 where p > 0, else 1.0 (NaN gives 1.0).
Vector boolean_complement(const Vector& p);

namespace detail {
// The shared pieces of the semirings whose sum state is a single vector.
struct VectorSumState {
  std::vector<double> value;
};
// Sum states grow to the widest value seen and are reused; only their first
// W elements are in use.
inline void reserve_width(std::vector<double>& state, size_t W) {
  if (state.size() < W) state.resize(W);
}
inline void fill_state(VectorSumState& s, size_t W, double v) {
  reserve_width(s.value, W);
  double* value = s.value.data();
  for (size_t k = 0; k < W; ++k) value[k] = v;
}
inline void copy_out(const VectorSumState& s, double* out, size_t W) noexcept {
  const double* v = s.value.data();
  for (size_t k = 0; k < W; ++k) out[k] = v[k];
}
inline void fill(double* acc, size_t W, double v) noexcept {
  for (size_t k = 0; k < W; ++k) acc[k] = v;
}
inline void max_add(VectorSumState& s, const double* __restrict pv, size_t W) noexcept {
  double* __restrict v = s.value.data();
  for (size_t k = 0; k < W; ++k) v[k] = nan_ignoring_max(v[k], pv[k]);
}
}  // namespace detail

namespace detail {
struct AcceptsAnyWidth {
  static void check_value_size(uint64_t) noexcept {}
};

// What LogProb and MaxProduct share: log-probabilities multiplied by adding,
// a length-1 input broadcast.
struct LogValues : AcceptsAnyWidth {
  static constexpr bool log_domain = true;
  static constexpr double scalar_zero = -kInf;
  static void one(double* acc, size_t W) noexcept { fill(acc, W, 0.0); }
  static bool input_length_ok(size_t len, size_t W) noexcept { return len == W || len == 1; }
  static void multiply(double* __restrict acc, size_t W, const double* __restrict x, size_t len) noexcept {
    if (len == 1) {
      const double x0 = x[0];
      for (size_t k = 0; k < W; ++k) acc[k] = x0 + acc[k];
    } else {
      for (size_t k = 0; k < W; ++k) acc[k] = x[k] + acc[k];
    }
  }
  static Vector from_probabilities(const Vector& p, uint64_t) { return log_from_probabilities(p); }
  static Vector to_probabilities(Vector value) { return exp_of(std::move(value)); }
  static Vector complement(const Vector& p) { return log_complement(p); }
};

// What Fuzzy and Boolean share: plain degrees summed by the maximum.
struct DegreeValues : AcceptsAnyWidth {
  static constexpr bool log_domain = false;
  static constexpr double scalar_zero = 0.0;
  using SumState = VectorSumState;
  static void zero(SumState& s, size_t W) { fill_state(s, W, 0.0); }
  static void one(double* acc, size_t W) noexcept { fill(acc, W, 1.0); }
  static bool input_length_ok(size_t len, size_t W) noexcept { return len == W; }
  static void add(SumState& s, const double* pv, size_t W) noexcept { max_add(s, pv, W); }
  static void finish_sum(SumState& s, double* out, size_t W) noexcept { copy_out(s, out, W); }
  static Vector to_probabilities(Vector value) { return value; }
};
}  // namespace detail

struct LogProb : detail::LogValues {
  static constexpr SemiringKind kind = SemiringKind::LogProb;
  static constexpr const char* name = "LogProb";

  // Streaming log-sum-exp: running maximum m and sum s scaled by exp(-m).
  struct SumState {
    std::vector<double> max;
    std::vector<double> scaled_sum;
  };
  static void zero(SumState& s, size_t W) {
    detail::reserve_width(s.max, W);
    detail::reserve_width(s.scaled_sum, W);
    double* m = s.max.data();
    double* sum = s.scaled_sum.data();
    for (size_t k = 0; k < W; ++k) {
      m[k] = -kInf;
      sum[k] = 0.0;
    }
  }
  // One pass per product: a NaN before the first finite maximum is wiped out
  // by the next rescale (by 0.0); after it, the cell stays NaN.
  static void add(SumState& s, const double* __restrict pv, size_t W) noexcept {
    double* __restrict m = s.max.data();
    double* __restrict sum = s.scaled_sum.data();
    for (size_t k = 0; k < W; ++k) {
      const double a = pv[k];
      const double m_new = nan_ignoring_max(m[k], a);
      const double scale = m[k] == -kInf ? 0.0 : std::exp(m[k] - m_new);
      m[k] = m_new;
      double sk = sum[k] * scale;
      if (m_new != -kInf) sk = sk + std::exp(a - m_new);
      sum[k] = sk;
    }
  }
  static void finish_sum(SumState& s, double* out, size_t W) noexcept {
    const double* m = s.max.data();
    const double* sum = s.scaled_sum.data();
    for (size_t k = 0; k < W; ++k) out[k] = m[k] + std::log(sum[k]);
  }
};

struct MaxProduct : detail::LogValues {
  static constexpr SemiringKind kind = SemiringKind::MaxProduct;
  static constexpr const char* name = "MaxProduct";

  using SumState = detail::VectorSumState;
  static void zero(SumState& s, size_t W) { detail::fill_state(s, W, -kInf); }
  static void add(SumState& s, const double* pv, size_t W) noexcept { detail::max_add(s, pv, W); }
  static void finish_sum(SumState& s, double* out, size_t W) noexcept { detail::copy_out(s, out, W); }
};

struct Fuzzy : detail::DegreeValues {
  static constexpr SemiringKind kind = SemiringKind::Fuzzy;
  static constexpr const char* name = "Fuzzy";

  static void multiply(double* __restrict acc, size_t W, const double* __restrict x, size_t) noexcept {
    for (size_t k = 0; k < W; ++k) acc[k] = nan_ignoring_min(acc[k], x[k]);
  }
  static Vector from_probabilities(const Vector& p, uint64_t) { return p.clone(); }
  static Vector complement(const Vector& p) { return linear_complement(p); }
};

struct Boolean : detail::DegreeValues {
  static constexpr SemiringKind kind = SemiringKind::Boolean;
  static constexpr const char* name = "Boolean";

  static void multiply(double* __restrict acc, size_t W, const double* __restrict x, size_t) noexcept {
    for (size_t k = 0; k < W; ++k) acc[k] = x[k] * acc[k];
  }
  static Vector from_probabilities(const Vector& p, uint64_t) { return boolean_from_probabilities(p); }
  static Vector complement(const Vector& p) { return boolean_complement(p); }
};

struct ProbGradient {
  static constexpr SemiringKind kind = SemiringKind::ProbGradient;
  static constexpr const char* name = "ProbGradient";
  static constexpr bool log_domain = false;
  static constexpr double scalar_zero = 0.0;

  using SumState = detail::VectorSumState;
  static void zero(SumState& s, size_t W) { detail::fill_state(s, W, 0.0); }
  static void one(double* acc, size_t W) noexcept {
    detail::fill(acc, W, 0.0);
    if (W > 0) acc[0] = 1.0;
  }
  // W = 1 reads only x_0; wider values read x_0 .. x_(W-1).
  static bool input_length_ok(size_t len, size_t W) noexcept { return len >= W; }
  // The product rule, with acc_0 and x_0 as they were before the step.
  static void multiply(double* __restrict acc, size_t W, const double* __restrict x, size_t) noexcept {
    if (W == 0) return;
    const double a0 = acc[0], x0 = x[0];
    for (size_t k = 1; k < W; ++k) acc[k] = acc[k] * x0 + x[k] * a0;
    acc[0] = a0 * x0;
  }
  static void add(SumState& s, const double* __restrict pv, size_t W) noexcept {
    double* __restrict v = s.value.data();
    for (size_t k = 0; k < W; ++k) v[k] = v[k] + pv[k];
  }
  static void finish_sum(SumState& s, double* out, size_t W) noexcept { detail::copy_out(s, out, W); }
  // [p_0, 0, ..., 1.0 at leaf_index + 1 when it fits, ...]; p must not be empty.
  static Vector from_probabilities(const Vector& p, uint64_t leaf_index);
  static Vector to_probabilities(Vector value) { return value; }
  static Vector complement(const Vector& p) { return linear_complement(p); }
  static void check_value_size(uint64_t value_size);
};

struct CriticalExplanation {
  static constexpr SemiringKind kind = SemiringKind::CriticalExplanation;
  static constexpr const char* name = "CriticalExplanation";
  static constexpr bool log_domain = true;
  static constexpr double scalar_zero = -kInf;

  using SumState = detail::VectorSumState;
  // P and v at -inf, tag and w at +inf (unlike scalar_zero, all -inf).
  static void zero(SumState& s, size_t W) {
    detail::fill_state(s, W, kInf);
    const size_t n2 = 2 * (W / 4);
    for (size_t k = 0; k < n2; ++k) s.value[k] = -kInf;
  }
  static void one(double* acc, size_t W) noexcept { critical_one(acc, W); }
  static bool input_length_ok(size_t len, size_t W) noexcept { return len >= W; }

  // (tag, w) of `own` stays unless the other's w is smaller or equal with a
  // smaller tag; any NaN among the four hands the pair over.
  static bool keeps_own(double own_tag, double own_w, double other_tag, double other_w) noexcept {
    return own_w < other_w || (own_w == other_w && own_tag <= other_tag);
  }

  static void multiply(double* __restrict acc, size_t W, const double* __restrict x, size_t) noexcept {
    const size_t n = W / 4;
    double* P = acc;
    double* v = acc + n;
    double* tag = acc + 2 * n;
    double* w = acc + 3 * n;
    const double* xP = x;
    const double* xv = x + n;
    const double* xtag = x + 2 * n;
    const double* xw = x + 3 * n;
    for (size_t j = 0; j < n; ++j) {
      P[j] = P[j] + xP[j];
      v[j] = v[j] + xv[j];
      if (v[j] == -kInf) {
        tag[j] = kInf;
        w[j] = kInf;
      } else if (!keeps_own(tag[j], w[j], xtag[j], xw[j])) {
        tag[j] = xtag[j];
        w[j] = xw[j];
      }
    }
  }

  static void add(SumState& s, const double* pv, size_t W) noexcept {
    const size_t n = W / 4;
    double* P = s.value.data();
    double* v = P + n;
    double* tag = P + 2 * n;
    double* w = P + 3 * n;
    const double* aP = pv;
    const double* av = pv + n;
    const double* atag = pv + 2 * n;
    const double* aw = pv + 3 * n;
    for (size_t j = 0; j < n; ++j) {
      const double r = P[j], a = aP[j];
      if (r == -kInf) {
        P[j] = a;
      } else if (a != -kInf) {
        const bool a_larger = a > r || std::isnan(a) || std::isnan(r);
        const double hi = a_larger ? a : r;
        const double lo = a_larger ? r : a;
        P[j] = hi + std::log1p(std::exp(lo - hi));
      }
      if (v[j] > av[j]) continue;
      if (v[j] < av[j]) {
        v[j] = av[j];
        tag[j] = atag[j];
        w[j] = aw[j];
      } else if (!keeps_own(tag[j], w[j], atag[j], aw[j])) {
        tag[j] = atag[j];
        w[j] = aw[j];
      }
    }
  }
  static void finish_sum(SumState& s, double* out, size_t W) noexcept { detail::copy_out(s, out, W); }
  static Vector from_probabilities(const Vector& p, uint64_t leaf_index) {
    return critical_from_probabilities(p, leaf_index);
  }
  static Vector to_probabilities(Vector value) { return critical_to_probabilities(std::move(value)); }
  static Vector complement(const Vector& p) { return log_complement(p); }
  static void check_value_size(uint64_t value_size);
};

// The six policies, in SemiringKind order.
template <class... S>
struct SemiringList {};
using AllSemirings = SemiringList<LogProb, MaxProduct, Fuzzy, Boolean, ProbGradient, CriticalExplanation>;

// W copies of the semiring's scalar_zero: the value of a circuit without
// products and the start of every new memory edge.
template <class S>
Vector scalar_zero_vector(size_t W) {
  return Vector(W, S::scalar_zero);
}

// Calls f(Policy{}) for the semiring of kind k; dispatch happens here once,
// never per element.
template <class F>
decltype(auto) visit_semiring(SemiringKind k, F&& f) {
  switch (k) {
    case SemiringKind::LogProb: return std::forward<F>(f)(LogProb{});
    case SemiringKind::MaxProduct: return std::forward<F>(f)(MaxProduct{});
    case SemiringKind::Fuzzy: return std::forward<F>(f)(Fuzzy{});
    case SemiringKind::Boolean: return std::forward<F>(f)(Boolean{});
    case SemiringKind::ProbGradient: return std::forward<F>(f)(ProbGradient{});
    case SemiringKind::CriticalExplanation: return std::forward<F>(f)(CriticalExplanation{});
  }
  throw InternalError("unknown semiring kind " + std::to_string(static_cast<int>(k)));
}

}  // namespace vemra
