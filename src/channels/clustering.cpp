/*
 * Maps each value to the first boundary at or above it, then turns the occupied bins into depth
 * classes: the distinct occupied bins are ranked, and a value's class counts down from the highest
 * rank.
 */
#include "channels/clustering.h"

#include <algorithm>

namespace vemra {

std::vector<std::optional<uint64_t>> bin_indices(std::span<const double> values, std::span<const double> boundaries) {
  std::vector<double> extended(boundaries.begin(), boundaries.end());
  // With the sentinel, every finite value finds a bin; the largest land at index
  // boundaries.size(). NaN compares false with every boundary and +inf exceeds the sentinel, so
  // both get nullopt.
  extended.push_back(kClusterSentinel);
  std::vector<std::optional<uint64_t>> bins;
  bins.reserve(values.size());
  for (const double v : values) {
    // The boundaries need not be ascending: the first one at or above v wins.
    const auto it = std::find_if(extended.begin(), extended.end(), [v](double b) { return b >= v; });
    bins.push_back(it == extended.end() ? std::nullopt
                                        : std::optional<uint64_t>(uint64_t(it - extended.begin())));
  }
  return bins;
}

std::vector<std::optional<uint64_t>> cluster_values(std::span<const double> values,
                                                    std::span<const double> boundaries) {
  std::vector<std::optional<uint64_t>> classes = bin_indices(values, boundaries);
  std::vector<uint64_t> occupied;
  for (const auto& bin : classes)
    if (bin) occupied.push_back(*bin);
  std::sort(occupied.begin(), occupied.end());
  occupied.erase(std::unique(occupied.begin(), occupied.end()), occupied.end());
  if (occupied.empty()) return classes;  // every entry is nullopt already
  const uint64_t top = occupied.size() - 1;
  for (auto& entry : classes) {
    if (!entry) continue;
    // Example: bins {0, 2, 2, 5} leave occupied {0, 2, 5} and top 2, so bin 5 (rank 2) becomes
    // class 0 and bin 0 becomes class 2.
    const uint64_t rank = uint64_t(std::lower_bound(occupied.begin(), occupied.end(), *entry) - occupied.begin());
    entry = top - rank;
  }
  return classes;
}

}  // namespace vemra
