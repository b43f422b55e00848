#pragma once
// How adapt turns the leaves' depth classes into moves. Pure functions, so
// the rule can be checked without a circuit.
#include <cstdint>
#include <optional>
#include <vector>

namespace vemra::py {

struct AdaptPlan {
  // Per leaf position: < 0 lift that many times, > 0 drop, 0 stay.
  std::vector<int64_t> moves;
  // The classes to keep for the next adapt, one per leaf.
  std::vector<uint64_t> depths;
};

// `classes` holds one entry per leaf, nullopt for a leaf whose frequency lies
// in no bin (NaN, +inf); `stored` is the circuit's adapt_depths.
//  - First adapt (nothing stored): every leaf with a class moves by its class
//    minus the median class (the upper median of the sorted classes).
//  - Later adapts: a leaf moves by its class minus its stored class; leaves
//    past the stored list do not move.
// A leaf without a class stays where it is and keeps its stored class, or
// takes the median class when it has none stored. When no leaf has a class
// there is nothing to compare: the plan is empty (no moves, keep the store).
std::optional<AdaptPlan> plan_adapt(const std::vector<std::optional<uint64_t>>& classes,
                                    const std::vector<uint64_t>& stored);

}  // namespace vemra::py
