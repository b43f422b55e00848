#pragma once
// Leaves: the inputs of a reactive circuit. A leaf holds its value in the
// semiring's encoding and a tracker that estimates how often the value
// changes. update_leaf is the one way a new value enters a leaf of a circuit.
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "circuit/errors.h"
#include "circuit/leaf_lengths.h"
#include "circuit/semiring.h"
#include "circuit/vector.h"
#include "tracking/kalman.h"

namespace vemra {

template <class S>
struct Leaf {
  KalmanTracker tracker;
  std::string name;
  Vector value;                      // in the semiring's encoding; replaced whole, never written in place
  double update_frequency = 0.0;     // changes per second
  uint64_t index = 0;                // position in the circuit's leafs
  std::set<uint32_t> dependents;     // every node whose value depends on this leaf
};

template <class S>
Leaf<S> make_leaf(Vector probabilities, double x0, std::string name, uint64_t index) {
  Leaf<S> leaf;
  leaf.value = S::from_probabilities(probabilities, index);
  leaf.tracker = new_tracker(x0);
  leaf.name = std::move(name);
  leaf.update_frequency = x0;
  leaf.index = index;
  return leaf;
}

// A leaf (index 0) and its complement named "-name" (index 1), for callers that
// need both encodings of a probability; neither enters a circuit.
template <class S>
std::pair<std::string, std::vector<Leaf<S>>> make_leaf_pair(const std::string& name, const Vector& probabilities) {
  std::vector<Leaf<S>> leaves;
  leaves.reserve(2);
  leaves.push_back(make_leaf<S>(probabilities, 0.0, name, 0));
  Leaf<S> complement;
  complement.tracker = new_tracker(0.0);
  complement.name = fmt::format("-{}", name);
  complement.value = S::complement(probabilities);
  complement.update_frequency = 0.0;
  complement.index = 1;
  leaves.push_back(std::move(complement));
  return {name, std::move(leaves)};
}

// The leaf's value read back as probabilities, in storage of its own.
template <class S>
Vector leaf_probabilities(const Leaf<S>& leaf) {
  return S::to_probabilities(leaf.value.clone());
}

// Encodes probabilities written to the leaf `leaf_index` of a circuit of width
// value_size. LogProb, MaxProduct, Fuzzy and Boolean keep the given length;
// ProbGradient widens a shorter value to value_size (element 0, then zeros)
// before placing the leaf's derivative slot; CriticalExplanation puts the
// value_size / 4 given cells (or one value for all of them) into the first
// quarter. A value the semiring cannot take throws InternalError.
template <class S>
Vector encode_leaf_value(Vector probabilities, uint64_t leaf_index, uint64_t value_size) {
  if constexpr (std::is_same_v<S, Fuzzy>) {
    return probabilities;  // sharing is copying: Vector storage is copy-on-write
  } else if constexpr (std::is_same_v<S, ProbGradient>) {
    if (probabilities.empty()) throw InternalError("ProbGradient leaf update with an empty value");
    if (probabilities.size() >= value_size) return S::from_probabilities(probabilities, leaf_index);
    Vector widened(value_size, 0.0);
    widened.set(0, probabilities[0]);
    return S::from_probabilities(widened, leaf_index);
  } else if constexpr (std::is_same_v<S, CriticalExplanation>) {
    const uint64_t cells = value_size / 4;
    const size_t len = probabilities.size();
    if (len != cells && len != 1)
      throw InternalError(fmt::format(
          "CriticalExplanation leaf update with {} values; value_size {} takes {} or 1", len, value_size, cells));
    Vector quarter(value_size, 0.0);
    double* q = quarter.mutable_data();
    for (uint64_t j = 0; j < cells; ++j) q[j] = probabilities[len == 1 ? 0 : j];
    return critical_from_probabilities(quarter, leaf_index);
  } else {
    return S::from_probabilities(probabilities, leaf_index);
  }
}

// True when the encoded update moves no element of the stored value by more
// than threshold. Any NaN difference (a NaN on either side, or two equal
// infinities) is a change; so is a different length.
inline bool leaf_value_unchanged(const Vector& stored, const Vector& encoded, double threshold) noexcept {
  if (stored.size() != encoded.size()) return false;
  const double* a = stored.data();
  const double* b = encoded.data();
  for (size_t k = 0; k < stored.size(); ++k)
    if (!(std::fabs(a[k] - b[k]) <= threshold)) return false;
  return true;
}

// Refuses (RefusedInput, nothing changed) an update of `leaf_index` with
// `length` probabilities that the circuit cannot take: no such leaf, or a
// length from which no value the circuit reads can be encoded.
template <class Circuit>
void check_leaf_update(const Circuit& circuit, uint32_t leaf_index, std::size_t length) {
  using S = typename Circuit::Semiring;
  if (leaf_index >= circuit.leafs.size())
    throw RefusedInput(
        fmt::format("leaf {} does not exist in a circuit of {} leaves", leaf_index, circuit.leafs.size()));
  if (!takes_probabilities<S>(length, circuit.value_size)) {
    throw RefusedInput(fmt::format("Leaf {} ('{}') cannot take {} value(s): a {} circuit of value_size {} takes {}",
                                   leaf_index, circuit.leafs[leaf_index].name, length, S::name, circuit.value_size,
                                   taken_lengths<S>(circuit.value_size)));
  }
}

// Writes new probabilities to a leaf of `circuit`, which needs only `leafs`,
// `pending` (with insert(uint32_t)), `update_threshold`, `value_size` and the
// type `Semiring`. An update within the threshold changes nothing at all; a
// change stores the value, feeds the tracker and marks the leaf's dependents
// pending. An update that cannot be applied (no such leaf, a length the
// circuit cannot read) throws RefusedInput before anything has changed.
// The caller holds the circuit lock.
template <class Circuit>
void update_leaf(Circuit& circuit, uint32_t leaf_index, Vector new_value, double timestamp) {
  using S = typename Circuit::Semiring;
  check_leaf_update(circuit, leaf_index, new_value.size());
  Leaf<S>& leaf = circuit.leafs[leaf_index];
  Vector encoded = encode_leaf_value<S>(std::move(new_value), leaf.index, circuit.value_size);
  if (leaf_value_unchanged(leaf.value, encoded, circuit.update_threshold)) return;
  leaf.value = std::move(encoded);
  observe_change(leaf.tracker, timestamp, leaf.update_frequency);
  for (uint32_t node : leaf.dependents) circuit.pending.insert(node);
}

}  // namespace vemra
