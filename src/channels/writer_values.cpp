/*
 * Builds the vectors that the Number and Density writers send, laid out bin-major as M + 1 blocks
 * of n entries. number_writer_value puts a single 1.0 in each number's bin. density_writer_value
 * evaluates a distribution function at every threshold through distribution_column and takes each
 * bin's mass as the difference of neighbouring columns. The name overload parses the distribution
 * with distribution_from_name before running the enum overload.
 */
#include "channels/writer_values.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include <fmt/format.h>

namespace vemra {
namespace {

// Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7); NaN stays NaN.
double erf_approximation(double z) {
  if (std::isnan(z)) return z;
  // The polynomial is evaluated on |z| and the sign is put back at the end, since erf is odd:
  // erf(-z) = -erf(z).
  const double a = std::fabs(z);
  const double t = 1.0 / (1.0 + 0.3275911 * a);
  const double poly = ((((1.061405429 * t - 1.453152027) * t + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t;
  const double y = 1.0 - poly * std::exp(-a * a);
  return z >= 0.0 ? y : -y;
}

// Needs params[0] and params[1] to exist; callers check this first with vectors_needed. Extra
// entries of the longer vector are ignored, so means of size 3 with stds of size 2 give 2 slots.
size_t paired_slots(const std::vector<Vector>& params) { return std::min(params[0].size(), params[1].size()); }

size_t vectors_needed(Distribution distribution) { return distribution == Distribution::Exponential ? 1 : 2; }

const char* too_few_vectors_message(Distribution distribution) {
  switch (distribution) {
    case Distribution::Normal:
      return "Normal requires [[means], [stds]]";
    case Distribution::LogNormal:
      return "LogNormal requires [[log_means], [log_stds]]";
    case Distribution::Exponential:
      return "Exponential requires [[rates]]";
    case Distribution::Uniform:
      return "Uniform requires [[lows], [highs]]";
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

}  // namespace

Vector number_writer_value(const std::vector<double>& thresholds, const Vector& values) {
  const size_t n = values.size();
  const size_t m = thresholds.size();
  // With no thresholds, every number falls in the one bin.
  if (m == 0) return Vector(n, 1.0);
  // Example: thresholds {1, 2} and values {0.5, 2, 3} give 9 entries. 0.5 goes to bin 0 (entry 0),
  // 2 equals t_1 and goes to bin 1 (entry 4), and 3 is past every threshold and goes to bin 2
  // (entry 8).
  Vector out(n * (m + 1), 0.0);
  double* rows = out.mutable_data();
  for (size_t k = 0; k < n; ++k) {
    const double v = values[k];
    // The first threshold at or above v; NaN compares false with all of them.
    const size_t bin = std::isnan(v) ? m : static_cast<size_t>(std::lower_bound(thresholds.begin(), thresholds.end(), v) -
                                                               thresholds.begin());
    rows[bin * n + k] = 1.0;
  }
  return out;
}

Expected<Distribution> distribution_from_name(std::string_view name) {
  std::string lower(name);
  // Only ASCII A–Z are lowered and other bytes pass through, so the error message echoes the
  // lowered name.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "normal") return Distribution::Normal;
  if (lower == "lognormal") return Distribution::LogNormal;
  if (lower == "exponential") return Distribution::Exponential;
  if (lower == "uniform") return Distribution::Uniform;
  return ErrorText{fmt::format("Unknown distribution '{}'. Supported: normal, lognormal, exponential, uniform", lower)};
}

double normal_cdf(double x, double mean, double std_dev) {
  // Uses Phi(x) = 0.5 * (1 + erf((x - mean) / (std * sqrt 2))).
  const double z = (x - mean) / (std_dev * 1.4142135623730951);
  return 0.5 * (1.0 + erf_approximation(z));
}

Vector distribution_column(Distribution distribution, const std::vector<Vector>& params, double x) {
  switch (distribution) {
    case Distribution::Normal: {
      Vector column = Vector::uninitialized(paired_slots(params));
      double* out = column.mutable_data();
      for (size_t k = 0; k < column.size(); ++k) out[k] = normal_cdf(x, params[0][k], params[1][k]);
      return column;
    }
    case Distribution::LogNormal: {
      // Slots pair log_means with log_stds up to the shorter, on both sides
      // of zero, so every column of one write has the same length.
      if (x <= 0.0) return Vector(paired_slots(params), 0.0);
      // The lognormal distribution function at x is the normal one at log x, using the log-scale
      // parameters.
      const double log_x = std::log(x);
      Vector column = Vector::uninitialized(paired_slots(params));
      double* out = column.mutable_data();
      for (size_t k = 0; k < column.size(); ++k) out[k] = normal_cdf(log_x, params[0][k], params[1][k]);
      return column;
    }
    case Distribution::Exponential: {
      const Vector& rates = params[0];
      // One slot per rate. The function is 1 - e^(-rate * x), so rate 2 at x = 0.5 gives 1 - e^-1
      // ≈ 0.632.
      if (x <= 0.0) return Vector(rates.size(), 0.0);
      Vector column = Vector::uninitialized(rates.size());
      double* out = column.mutable_data();
      for (size_t k = 0; k < rates.size(); ++k) out[k] = 1.0 - std::exp(-rates[k] * x);
      return column;
    }
    case Distribution::Uniform: {
      Vector column = Vector::uninitialized(paired_slots(params));
      double* out = column.mutable_data();
      for (size_t k = 0; k < column.size(); ++k) {
        const double low = params[0][k], high = params[1][k];
        // The bounds are tested before dividing, so the division runs only when low < x < high,
        // which implies high > low. For example, low 1, high 3 and x 2 give 0.5.
        if (x <= low) {
          out[k] = 0.0;
        } else if (x >= high) {
          out[k] = 1.0;
        } else {
          out[k] = (x - low) / (high - low);
        }
      }
      return column;
    }
  }
  throw InternalError("unknown distribution kind");
}

Expected<Vector> density_writer_value(const std::vector<double>& thresholds, Distribution distribution,
                                      const std::vector<Vector>& params) {
  // Checked before distribution_column indexes params[0] or params[1].
  if (params.size() < vectors_needed(distribution)) return ErrorText{too_few_vectors_message(distribution)};
  const size_t m = thresholds.size();
  // A single bin holds all the mass. The result is one 1.0, whatever the slot count.
  if (m == 0) return Vector{1.0};
  std::vector<Vector> columns;
  columns.reserve(m);
  for (double x : thresholds) columns.push_back(distribution_column(distribution, params, x));
  // columns[0] exists because m >= 1. All columns have this length, since a column's length
  // depends only on the params.
  const size_t n = columns[0].size();
  Vector out = Vector::uninitialized((m + 1) * n);
  double* rows = out.mutable_data();
  // The mass of bin b is F(t_b) - F(t_{b-1}), where F below the first threshold is 0 and F above
  // the last is 1. For example, a normal with mean 0, std 1 and thresholds {0} gives column [0.5]
  // and masses 0.5 and 0.5.
  for (size_t b = 0; b <= m; ++b) {
    for (size_t k = 0; k < n; ++k) {
      const double lower = b == 0 ? 0.0 : columns[b - 1][k];
      const double upper = b == m ? 1.0 : columns[b][k];
      const double mass = upper - lower;
      rows[b * n + k] = mass > 0.0 ? mass : 0.0;  // negative and NaN masses become 0
    }
  }
  return out;
}

Expected<Vector> density_writer_value(const std::vector<double>& thresholds, std::string_view distribution,
                                      const std::vector<Vector>& params) {
  Expected<Distribution> kind = distribution_from_name(distribution);
  // The parse error text is passed on unchanged.
  if (!kind) return ErrorText{kind.error()};
  return density_writer_value(thresholds, kind.value(), params);
}

}  // namespace vemra
