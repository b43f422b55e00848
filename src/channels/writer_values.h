#pragma once
// The values that the Number and Density writers send: one row per interval
// leaf of the source, bin-major. M ascending thresholds t_0 < ... < t_{M-1}
// cut the numbers into M + 1 bins, bin i holding t_{i-1} < x <= t_i (a number
// equal to a threshold lies in the lower bin), so row i of a message is the
// value of interval leaf i and the split listener's chunks line up with them.
#include <string_view>
#include <vector>

#include "circuit/errors.h"
#include "circuit/vector.h"

namespace vemra {

// For n numbers: (M + 1) * n entries, entry i * n + k is 1.0 when number k
// lies in bin i, else 0.0. NaN lies in bin M (every comparison with it is
// false). With no thresholds: n ones.
Vector number_writer_value(const std::vector<double>& thresholds, const Vector& values);

enum class Distribution { Normal, LogNormal, Exponential, Uniform };

// The distribution named, ASCII letters compared without case; otherwise the
// error "Unknown distribution '{}'. Supported: normal, lognormal,
// exponential, uniform" with the lower-cased name.
Expected<Distribution> distribution_from_name(std::string_view name);

// The distribution function at x for every slot of the parameter vectors
// (normal, lognormal, uniform pair their two vectors up to the shorter;
// exponential has one slot per rate). `params` holds at least the vectors
// the distribution needs.
Vector distribution_column(Distribution distribution, const std::vector<Vector>& params, double x);

// The probability mass of every bin in every slot: (M + 1) * n entries,
// entry b * n + k the mass of bin b in slot k (n slots), each clamped to at
// least 0 with NaN giving 0. With no thresholds: [1.0]. Too few parameter
// vectors give the error "<Name> requires [...]".
Expected<Vector> density_writer_value(const std::vector<double>& thresholds, Distribution distribution,
                                      const std::vector<Vector>& params);

// The whole write: the name, then the number of vectors, then the masses.
Expected<Vector> density_writer_value(const std::vector<double>& thresholds, std::string_view distribution,
                                      const std::vector<Vector>& params);

// The normal distribution function through the erf approximation of
// Abramowitz and Stegun 7.1.26 (its value at the mean is 0.5000000005).
double normal_cdf(double x, double mean, double std_dev);

}  // namespace vemra
