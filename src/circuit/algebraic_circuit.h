#pragma once
// AlgebraicCircuit: the sum of products held by one node of the reactive
// circuit. An input is either a leaf of the reactive circuit or the memory of
// the edge from this node to a child; products name inputs by slot (position
// in `inputs`), ascending and without repeats, all held in one flat list.
//
// The editing operations are single-threaded (the caller holds the circuit
// lock); evaluation only reads and may run on many pool workers at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "circuit/errors.h"
#include "circuit/flat_products.h"
#include "circuit/product_list.h"
#include "circuit/semiring.h"
#include "circuit/value_pieces.h"
#include "circuit/vector.h"

namespace vemra {

enum class InputKind : uint32_t { Leaf = 0, Memory = 1 };

struct CircuitInput {
  InputKind kind;
  uint32_t index;  // leaf index for a leaf input, edge index for a memory input

  bool is_leaf() const noexcept { return kind == InputKind::Leaf; }
  bool is_memory() const noexcept { return kind == InputKind::Memory; }
  friend bool operator==(const CircuitInput&, const CircuitInput&) = default;
};

inline CircuitInput LeafInput(uint32_t leaf) { return {InputKind::Leaf, leaf}; }
inline CircuitInput MemoryInput(uint32_t edge) { return {InputKind::Memory, edge}; }

class AlgebraicCircuit {
 public:
  using Product = std::vector<std::size_t>;

  ProductList products;
  std::vector<CircuitInput> inputs;
  std::unordered_map<uint32_t, std::size_t> leaf_slots;    // leaf index -> slot
  std::unordered_map<uint32_t, std::size_t> memory_slots;  // edge index -> slot
  std::size_t value_size = 0;

  AlgebraicCircuit() = default;
  explicit AlgebraicCircuit(std::size_t width) : value_size(width) {}

  // The slot of the leaf (or edge), appending a new input when it has none.
  std::size_t leaf_slot(uint32_t leaf);
  std::size_t memory_slot(uint32_t edge);
  // inputs[slot] reads new_edge instead of old_edge.
  void replace_memory(std::size_t slot, uint32_t old_edge, uint32_t new_edge);

  // Sorts and de-duplicates the slots, appends the product, returns its index.
  std::size_t add_product(const Product& slots);
  // Each product given as leaf indices; new leaves get slots in order of first use.
  void add_leaf_products(FlatProducts leaf_products);
  void add_slot_to_product(std::size_t product, std::size_t slot);

  // Removes input `slot`; later slots move down by one everywhere.
  void remove_slot(std::size_t slot);
  // The same for several inputs at once, in one pass over the products.
  void remove_slots(std::vector<std::size_t> slots);
  // Drops inputs whose map entries are gone already (ascending, distinct)
  // from inputs and products, lowering later slots, in one pass.
  void remove_unmapped_slots(std::span<const std::size_t> slots);
  // remove_slot, then drops the products left empty.
  void remove_slot_and_prune(std::size_t slot);
  std::vector<std::size_t> products_with_slot(std::size_t slot) const;

  // A circuit of exactly the given products (slots renumbered by rank among
  // the slots they use); none for an empty list.
  std::optional<AlgebraicCircuit> select_products(std::span<const Product> selected) const;
  // (products holding the leaf, the other products); each none when empty.
  std::pair<std::optional<AlgebraicCircuit>, std::optional<AlgebraicCircuit>> split_by_leaf(uint32_t leaf) const;

  // The circuit's value. `resolve(const CircuitInput&)` gives the value of an
  // input as a `const Vector&`; it must not evaluate a circuit itself (the
  // working storage is per thread). A circuit without products is W copies
  // of scalar_zero and reads no input.
  template <class S, class Resolve>
  Vector evaluate(Resolve&& resolve) const;
  // The same value written into out[0, value_size), which must not overlap an input.
  template <class S, class Resolve>
  void evaluate_into(Resolve&& resolve, double* out) const;
  // The elements of the value that `piece` owns, written at their places in
  // out[0, value_size); other elements of out are not touched. Each element
  // is computed exactly as by a whole evaluation.
  template <class S, class Resolve>
  void evaluate_piece(Resolve&& resolve, double* out, const ValuePiece& piece) const;

  friend bool operator==(const AlgebraicCircuit&, const AlgebraicCircuit&) = default;

 private:
  void remove_sorted_slots(std::span<const std::size_t> slots);
};

// Working storage of one evaluation, kept per thread so a worker allocates
// nothing once it has seen the widest circuit.
template <class S>
struct EvaluationScratch {
  typename S::SumState sum;
  std::vector<double> accumulator;
  std::vector<const double*> views;
  std::vector<std::size_t> lengths;
  std::vector<double> gathered;   // inputs of a piece that is not one contiguous range
  std::vector<double> piece_out;  // the value of such a piece before it is scattered

  static EvaluationScratch& of_this_thread() {
    thread_local EvaluationScratch scratch;
    return scratch;
  }
};

// The failures of an evaluation, out of line so that its loops stay small.
[[noreturn]] void throw_input_length(const CircuitInput& input, std::size_t length, std::size_t width);
[[noreturn]] void throw_leaf_out_of_range(uint32_t leaf, std::size_t leaves);
[[noreturn]] void throw_edge_not_live(uint32_t edge);

// The sum over the products of the product of their inputs' views, into
// `sum`; `acc` holds W elements. Inlined twice, once for W = 1.
template <class S, class Products>
inline __attribute__((always_inline)) void sum_of_products(const Products& products, typename S::SumState& sum,
                                                           double* acc, const double* const* views,
                                                           const std::size_t* lengths, std::size_t W) {
  S::zero(sum, W);
  for (const auto& product : products) {
    S::one(acc, W);
    for (std::size_t slot : product) S::multiply(acc, W, views[slot], lengths[slot]);
    S::add(sum, acc, W);
  }
}

template <class S, class Resolve>
Vector AlgebraicCircuit::evaluate(Resolve&& resolve) const {
  Vector out = Vector::uninitialized(value_size);
  evaluate_into<S>(resolve, out.mutable_data());
  return out;
}

template <class S, class Resolve>
void AlgebraicCircuit::evaluate_into(Resolve&& resolve, double* out) const {
  evaluate_piece<S>(resolve, out, ValuePiece::whole(value_size));
}

template <class S, class Resolve>
void AlgebraicCircuit::evaluate_piece(Resolve&& resolve, double* out, const ValuePiece& piece) const {
  const std::size_t W = value_size;
  if (products.empty()) {
    for (std::size_t r = piece.first_owned; r < piece.n_runs; ++r) {
      for (std::size_t k = 0; k < piece.runs[r].count; ++k) out[piece.runs[r].offset + k] = S::scalar_zero;
    }
    return;
  }

  // Every input resolved once, to a view of the elements the piece reads: in
  // place when the piece is one range, else gathered; a single value that
  // stands for every slot stays as it is.
  EvaluationScratch<S>& scratch = EvaluationScratch<S>::of_this_thread();
  const std::size_t Wp = piece.width();
  const std::size_t n_inputs = inputs.size();
  scratch.views.resize(n_inputs);
  scratch.lengths.resize(n_inputs);
  if (piece.n_runs > 1) scratch.gathered.resize(n_inputs * Wp);
  for (std::size_t slot = 0; slot < n_inputs; ++slot) {
    const Vector& value = resolve(inputs[slot]);
    if (!S::input_length_ok(value.size(), W)) [[unlikely]] throw_input_length(inputs[slot], value.size(), W);
    if (value.size() < W) {
      scratch.views[slot] = value.data();
      scratch.lengths[slot] = value.size();
    } else if (piece.n_runs == 1) {
      scratch.views[slot] = value.data() + piece.runs[0].offset;
      scratch.lengths[slot] = Wp;
    } else {
      double* g = scratch.gathered.data() + slot * Wp;
      scratch.views[slot] = g;
      scratch.lengths[slot] = Wp;
      for (std::size_t r = 0; r < piece.n_runs; ++r) {
        const double* from = value.data() + piece.runs[r].offset;
        g = std::copy(from, from + piece.runs[r].count, g);
      }
    }
  }
  if (scratch.accumulator.size() < Wp) scratch.accumulator.resize(Wp);
  double* acc = scratch.accumulator.data();
  const double* const* views = scratch.views.data();
  const std::size_t* lengths = scratch.lengths.data();

  // A width of one (a circuit without batch) gets loops the compiler can
  // see are one element long: the vectorized loops cost more than they save.
  if (Wp == 1) {
    sum_of_products<S>(products, scratch.sum, acc, views, lengths, 1);
  } else {
    sum_of_products<S>(products, scratch.sum, acc, views, lengths, Wp);
  }
  if (piece.in_place()) {
    S::finish_sum(scratch.sum, out + piece.runs[0].offset, Wp);
    return;
  }
  if (scratch.piece_out.size() < Wp) scratch.piece_out.resize(Wp);
  S::finish_sum(scratch.sum, scratch.piece_out.data(), Wp);
  const double* from = scratch.piece_out.data();
  for (std::size_t r = 0; r < piece.n_runs; ++r) {
    if (r >= piece.first_owned) std::copy(from, from + piece.runs[r].count, out + piece.runs[r].offset);
    from += piece.runs[r].count;
  }
}

}  // namespace vemra
