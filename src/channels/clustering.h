#pragma once
// Grouping of the leaves' update frequencies into depth classes: each value
// goes into a bin of fixed boundaries, the occupied bins are ranked, and a
// value's class is the highest rank minus its bin's rank, so class 0 holds the
// most frequently updated leaves.
//
// A value that finds no bin (NaN, +inf) gets no bin and no class (nullopt) and
// takes no part in the ranking; every other value keeps its own position, so
// the i-th result always belongs to the i-th value.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vemra {

// The largest finite double, appended to the boundaries so that every finite
// value above the last boundary still finds a bin.
inline constexpr double kClusterSentinel = 1.7976931348623157e308;

// Per value, the position of the first boundary b (sentinel appended) with
// b >= value; nullopt when there is none.
std::vector<std::optional<uint64_t>> bin_indices(std::span<const double> values, std::span<const double> boundaries);

// Per value, its depth class; nullopt for a value without a bin. An empty
// input gives an empty result.
std::vector<std::optional<uint64_t>> cluster_values(std::span<const double> values,
                                                    std::span<const double> boundaries);

}  // namespace vemra
