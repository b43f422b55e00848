#pragma once
// Gradient results of ProbGradient circuits: a target's value is
// [probability, d/d leaf 0, d/d leaf 1, ...]; unpack_gradients names the
// derivatives by leaf, fit_step turns gradients into clamped new leaf
// probabilities for gradient-descent fitting. Both only read the leaves.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "circuit/leaf.h"
#include "circuit/reactive_circuit.h"

namespace vemra {

struct TargetGradients {
  double probability = 0.0;
  std::unordered_map<std::string, double> gradients;  // by leaf name
};

// One TargetGradients per target whose value has exactly one element per leaf
// plus one; other targets are left out. A later leaf wins a repeated name.
template <class S>
std::unordered_map<std::string, TargetGradients> unpack_gradients(const std::vector<Leaf<S>>& leafs,
                                                                  const TargetValues& values) {
  const std::size_t n = leafs.size();
  std::unordered_map<std::string, TargetGradients> unpacked;
  for (const auto& [target, value] : values) {
    if (value.size() != n + 1) continue;
    TargetGradients entry;
    entry.probability = value[0];
    entry.gradients.reserve(n);
    for (std::size_t i = 0; i < n; ++i) entry.gradients.insert_or_assign(leafs[i].name, value[i + 1]);
    unpacked.emplace(target, std::move(entry));
  }
  return unpacked;
}

// For each leaf in index order that is named in `atoms` (when given) and in
// `gradients`: (leaf index, p - (lr * loss) * g clamped to [0, 1]) with p the
// leaf's element 0; a NaN stays NaN. A leaf whose value is empty has no p and
// is skipped.
template <class S>
std::vector<std::pair<uint32_t, double>> fit_step(const std::vector<Leaf<S>>& leafs,
                                                  const std::optional<std::vector<std::string>>& atoms,
                                                  const std::unordered_map<std::string, double>& gradients,
                                                  double lr, double loss) {
  std::vector<std::pair<uint32_t, double>> steps;
  const double rate = lr * loss;
  for (std::size_t i = 0; i < leafs.size(); ++i) {
    const Leaf<S>& leaf = leafs[i];
    if (atoms) {
      bool listed = false;
      for (const std::string& atom : *atoms) {
        if (atom == leaf.name) {
          listed = true;
          break;
        }
      }
      if (!listed) continue;
    }
    auto g = gradients.find(leaf.name);
    if (g == gradients.end() || leaf.value.empty()) continue;
    double next = leaf.value[0] - rate * g->second;
    if (next < 0.0) next = 0.0;
    if (next > 1.0) next = 1.0;
    steps.emplace_back(static_cast<uint32_t>(i), next);
  }
  return steps;
}

}  // namespace vemra
