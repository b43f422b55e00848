#pragma once
// ReactiveCircuit.adapt: every leaf moves by its update-frequency class, so
// that often-changing leaves end up high in the graph and rarely changing
// ones deep below. The rule that turns classes into moves is a pure function,
// so it can be checked without a circuit.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "circuit/reactive_circuit.h"

namespace vemra {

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

// The bin boundaries j * bin_size for j = 1 ... number_bins.
std::vector<double> adapt_boundaries(double bin_size, uint64_t number_bins);

// Reads every leaf's update_frequency once, clusters the frequencies by the
// boundaries, moves the leaves in leaf order (all moves of a leaf before the
// next leaf's) and stores the classes in adapt_depths. The caller holds the
// circuit lock.
template <class S>
void adapt_circuit(ReactiveCircuit<S>& circuit, std::span<const double> boundaries, bool keep_tree);

}  // namespace vemra
