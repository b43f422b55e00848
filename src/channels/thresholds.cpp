#include "channels/thresholds.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "circuit/errors.h"

namespace vemra {

void normalize_thresholds(std::vector<double>& thresholds) {
  if (thresholds.size() < 2) return;
  // NaN has no place in the order; thresholds come from model numbers.
  if (std::any_of(thresholds.begin(), thresholds.end(), [](double t) { return std::isnan(t); }))
    throw InternalError("threshold list holds NaN");
  std::stable_sort(thresholds.begin(), thresholds.end());
  // Compare with the last value kept, not with the neighbour in the input.
  size_t kept = 1;
  for (size_t i = 1; i < thresholds.size(); ++i) {
    if (std::fabs(thresholds[i] - thresholds[kept - 1]) < 1e-12) continue;
    thresholds[kept++] = thresholds[i];
  }
  thresholds.resize(kept);
}

DensityWriter new_density_writer(ChannelSender sender, std::vector<double> thresholds, LeafLengths lengths) {
  normalize_thresholds(thresholds);
  return DensityWriter{std::move(sender), std::move(thresholds), lengths};
}

NumberWriter new_number_writer(ChannelSender sender, std::vector<double> thresholds, LeafLengths lengths) {
  normalize_thresholds(thresholds);
  return NumberWriter{std::move(sender), std::move(thresholds), lengths};
}

}  // namespace vemra
