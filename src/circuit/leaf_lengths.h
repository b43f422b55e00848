#pragma once
// Which lengths of values a leaf of a circuit of width W can hold, so that
// every evaluation can read it. One rule, used where a value enters a leaf
// (update_leaf, adding a leaf) and by the writers that know their listener.
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "circuit/semiring.h"

namespace vemra {

// Lengths of the probabilities update_leaf takes for a circuit of width W.
// LogProb and MaxProduct: W, or one value for every slot; Fuzzy and Boolean:
// exactly W; ProbGradient: at least one (element 0 is the probability, the
// value is widened to W); CriticalExplanation: one per cell (W / 4), or one
// value for every cell.
template <class S>
bool takes_probabilities(std::size_t n, uint64_t W) noexcept {
  if constexpr (std::is_same_v<S, ProbGradient>) {
    return n >= 1;
  } else if constexpr (std::is_same_v<S, CriticalExplanation>) {
    return n == W / 4 || n == 1;
  } else {
    return S::input_length_ok(n, W);
  }
}

// The lengths takes_probabilities accepts, as text: "2 or 1", "3", "at least 1".
template <class S>
std::string taken_lengths(uint64_t W) {
  if constexpr (std::is_same_v<S, ProbGradient>) {
    return "at least 1";
  } else {
    const uint64_t n = std::is_same_v<S, CriticalExplanation> ? W / 4 : W;
    const bool single_for_all = !std::is_same_v<S, Fuzzy> && !std::is_same_v<S, Boolean>;
    return single_for_all && n != 1 ? fmt::format("{} or 1", n) : fmt::format("{}", n);
  }
}

// The lengths of a stored (encoded) value that an evaluation of width W reads,
// as text.
template <class S>
std::string readable_lengths(uint64_t W) {
  if constexpr (std::is_same_v<S, ProbGradient> || std::is_same_v<S, CriticalExplanation>) {
    return fmt::format("at least {}", W);
  } else {
    return taken_lengths<S>(W);
  }
}

// The rule of one model, for code that knows the semiring only at run time.
struct LeafLengths {
  SemiringKind semiring = SemiringKind::LogProb;
  uint64_t width = 1;

  template <class S>
  static LeafLengths of(uint64_t W) {
    return {S::kind, W};
  }
  bool takes(std::size_t n) const {
    return visit_semiring(semiring, [&](auto s) { return takes_probabilities<decltype(s)>(n, width); });
  }
  std::string describe() const {
    return visit_semiring(semiring, [&](auto s) { return taken_lengths<decltype(s)>(width); });
  }
  const char* semiring_name() const {
    return visit_semiring(semiring, [](auto s) { return decltype(s)::name; });
  }
};

}  // namespace vemra
