/*
 * Computes each leaf's move and the depth class to store from the current classes and the stored
 * ones, working on plain vectors without a circuit.
 */
#include "python_api/adapt_moves.h"

#include <algorithm>

namespace vemra::py {

std::optional<AdaptPlan> plan_adapt(const std::vector<std::optional<uint64_t>>& classes,
                                    const std::vector<uint64_t>& stored) {
  std::vector<uint64_t> sorted;
  for (const auto& c : classes)
    if (c) sorted.push_back(*c);
  if (sorted.empty()) return std::nullopt;
  std::sort(sorted.begin(), sorted.end());
  // Upper median: the classes 1, 3, 5, 7 give index 4/2 = 2, so the median is 5. With nothing
  // stored, class 3 moves by -2 and a leaf with no class keeps depth 5.
  const uint64_t median = sorted[sorted.size() / 2];
  const bool first = stored.empty();

  AdaptPlan plan;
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

}  // namespace vemra::py
