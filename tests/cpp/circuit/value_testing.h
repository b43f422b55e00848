#pragma once
// Comparison of circuit values in tests: same length, infinities and NaN in
// the same places, finite elements within a small relative tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "circuit/vector.h"

namespace vemra::testing {

inline std::string show(const Vector& v) {
  std::ostringstream out;
  out.precision(17);
  out << "[";
  for (size_t i = 0; i < v.size(); ++i) out << (i ? ", " : "") << v[i];
  out << "]";
  return out.str();
}

inline ::testing::AssertionResult values_near(const Vector& actual, const Vector& expected, double tol = 1e-12) {
  bool ok = actual.size() == expected.size();
  for (size_t i = 0; ok && i < actual.size(); ++i) {
    const double a = actual[i], e = expected[i];
    if (std::isnan(e) || std::isinf(e))
      ok = std::isnan(e) ? std::isnan(a) : a == e;
    else
      ok = std::fabs(a - e) <= tol * std::fmax(1.0, std::fabs(e));
  }
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << show(actual) << ", expected " << show(expected);
}

}  // namespace vemra::testing
