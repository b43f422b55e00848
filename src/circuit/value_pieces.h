#pragma once
// Cutting one evaluation of width W into independent pieces, so that the
// workers of the pool can share a node whose work is large (a batch of a
// thousand particles, say). A piece is itself a value of the semiring's
// layout: the elements it reads, gathered in order, evaluated with the same
// operations, and the elements it owns scattered back. Every element is
// computed by exactly the same operations in the same order as in a whole
// evaluation, so the result does not depend on the cut.
//
//   LogProb, MaxProduct, Fuzzy, Boolean   slots are independent: a piece is a
//                                         contiguous range of slots
//   ProbGradient                          derivative k reads element 0 (the
//                                         probability): a piece is element 0
//                                         and a range of derivatives; the
//                                         first piece owns element 0
//   CriticalExplanation                   cells are independent: a piece is
//                                         the same range of cells in each of
//                                         the four blocks
#include <array>
#include <cstddef>
#include <type_traits>

#include "circuit/semiring.h"

namespace vemra {

struct ValuePiece {
  struct Run {
    std::size_t offset = 0;  // first element in the whole value
    std::size_t count = 0;
  };
  std::array<Run, 4> runs{};  // what the piece reads, in order
  std::size_t n_runs = 0;
  std::size_t first_owned = 0;  // runs before it are read only

  std::size_t width() const noexcept {
    std::size_t w = 0;
    for (std::size_t r = 0; r < n_runs; ++r) w += runs[r].count;
    return w;
  }
  // The piece is one contiguous range of the value, all of it owned: it can
  // read and write the whole value in place.
  bool in_place() const noexcept { return n_runs == 1 && first_owned == 0; }

  static ValuePiece whole(std::size_t W) {
    ValuePiece p;
    p.runs[0] = {0, W};
    p.n_runs = 1;
    return p;
  }
};

// The number of independent lanes a value of width W has.
template <class S>
std::size_t value_lanes(std::size_t W) noexcept {
  if constexpr (std::is_same_v<S, ProbGradient>) {
    return W > 1 ? W - 1 : 0;
  } else if constexpr (std::is_same_v<S, CriticalExplanation>) {
    return W / 4;
  } else {
    return W;
  }
}

// Whether the pieces of all lanes cover every element of a value of width W.
// A CriticalExplanation width that is not a multiple of 4 has elements
// beyond its four blocks: such a value is only evaluated whole.
template <class S>
bool lanes_cover_value(std::size_t W) noexcept {
  if constexpr (std::is_same_v<S, CriticalExplanation>) return W % 4 == 0;
  return true;
}

// The piece that holds lanes [begin, end) of a value of width W; the pieces
// of consecutive lane ranges that cover every lane cover the whole value.
template <class S>
ValuePiece value_piece(std::size_t W, std::size_t begin, std::size_t end) {
  ValuePiece p;
  const std::size_t count = end - begin;
  if constexpr (std::is_same_v<S, ProbGradient>) {
    // Lane i is element i + 1.
    if (begin == 0) {
      p.runs[0] = {0, end + 1};
      p.n_runs = 1;
    } else {
      p.runs[0] = {0, 1};
      p.runs[1] = {begin + 1, count};
      p.n_runs = 2;
      p.first_owned = 1;
    }
  } else if constexpr (std::is_same_v<S, CriticalExplanation>) {
    const std::size_t n = W / 4;
    for (std::size_t b = 0; b < 4; ++b) p.runs[b] = {b * n + begin, count};
    p.n_runs = 4;
  } else {
    p.runs[0] = {begin, count};
    p.n_runs = 1;
  }
  return p;
}

}  // namespace vemra
