/*
 * Turns each leaf's update frequency into a number of lift or drop steps in the circuit.
 * plan_adapt picks the moves: on the first call it compares each leaf's class with the median
 * class, and on later calls with the class stored last time. adapt_boundaries builds the evenly
 * spaced bin edges that cluster_values sorts frequencies into. adapt_circuit chains these
 * together, applies the moves through lift_leaf and drop_leaf, and writes the new classes back
 * into the circuit's adapt_depths for the next call.
 */
#include "channels/adapt.h"

#include <algorithm>

#include "channels/clustering.h"
#include "circuit/restructure.h"

namespace vemra {

std::optional<AdaptPlan> plan_adapt(const std::vector<std::optional<uint64_t>>& classes,
                                    const std::vector<uint64_t>& stored) {
  std::vector<uint64_t> sorted;
  for (const auto& c : classes)
    if (c) sorted.push_back(*c);
  if (sorted.empty()) return std::nullopt;
  std::sort(sorted.begin(), sorted.end());
  // This is the upper median: classes {1, 3, 5, 7} give index 4 / 2 = 2, so 5. On a first adapt, a
  // leaf of class 1 then gets the move 1 - 5 = -4.
  const uint64_t median = sorted[sorted.size() / 2];
  const bool first = stored.empty();

  AdaptPlan plan;
  // Moves start at zero, so a leaf with no class, or one past the stored list on a later adapt,
  // stays put.
  plan.moves.assign(classes.size(), 0);
  plan.depths.reserve(classes.size());
  for (size_t i = 0; i < classes.size(); ++i) {
    const bool has_stored = i < stored.size();
    if (!classes[i]) {
      plan.depths.push_back(has_stored ? stored[i] : median);
      continue;
    }
    const uint64_t d = *classes[i];
    plan.depths.push_back(d);
    if (first) {
      plan.moves[i] = static_cast<int64_t>(d) - static_cast<int64_t>(median);
    } else if (has_stored) {
      plan.moves[i] = static_cast<int64_t>(d) - static_cast<int64_t>(stored[i]);
    }
  }
  return plan;
}

std::vector<double> adapt_boundaries(double bin_size, uint64_t number_bins) {
  std::vector<double> boundaries;
  boundaries.reserve(number_bins);
  // For example, bin_size 0.5 and number_bins 3 give {0.5, 1.0, 1.5}; number_bins 0 gives an empty
  // list.
  for (uint64_t j = 1; j <= number_bins; ++j) boundaries.push_back(static_cast<double>(j) * bin_size);
  return boundaries;
}

template <class S>
void adapt_circuit(ReactiveCircuit<S>& rc, std::span<const double> boundaries, bool keep_tree) {
  // The frequencies are read once, before the first move.
  std::vector<double> frequencies;
  frequencies.reserve(rc.leafs.size());
  for (const auto& leaf : rc.leafs) frequencies.push_back(leaf.update_frequency);
  const std::optional<AdaptPlan> plan = plan_adapt(cluster_values(frequencies, boundaries), rc.adapt_depths);
  if (!plan) return;  // no frequency lies in a bin: nothing to compare
  for (size_t i = 0; i < plan->moves.size(); ++i) {
    const auto leaf = static_cast<uint32_t>(i);
    // At most one of these two loops runs for a leaf: -2 lifts it twice, and +3 drops it three
    // times.
    for (int64_t k = plan->moves[i]; k < 0; ++k) lift_leaf(rc, leaf, keep_tree);
    for (int64_t k = plan->moves[i]; k > 0; --k) drop_leaf(rc, leaf, keep_tree);
  }
  // This is written only after every move is done, and the next adapt measures its moves against
  // it.
  rc.adapt_depths = plan->depths;
}

// The template is defined in this file, so each semiring the circuit uses needs an explicit
// instantiation here.
#define VEMRA_ADAPT(S) template void adapt_circuit<S>(ReactiveCircuit<S>&, std::span<const double>, bool);
VEMRA_ADAPT(LogProb)
VEMRA_ADAPT(MaxProduct)
VEMRA_ADAPT(Fuzzy)
VEMRA_ADAPT(Boolean)
VEMRA_ADAPT(ProbGradient)
VEMRA_ADAPT(CriticalExplanation)
#undef VEMRA_ADAPT

}  // namespace vemra
