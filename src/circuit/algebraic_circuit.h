#pragma once
// AlgebraicCircuit: the sum of products held by one node of the reactive
// circuit. An input is either a leaf of the reactive circuit or the memory of
// the edge from this node to a child; products name inputs by slot (position
// in `inputs`), ascending and without repeats, all held in one flat list.
//
// The editing operations are single-threaded (the caller holds the circuit
// lock); evaluation only reads and may run on many pool workers at once.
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
  void add_leaf_products(const FlatProducts& leaf_products);
  void add_slot_to_product(std::size_t product, std::size_t slot);

  // Removes input `slot`; later slots move down by one everywhere.
  void remove_slot(std::size_t slot);
  // The same for several inputs at once, in one pass over the products.
  void remove_slots(std::vector<std::size_t> slots);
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

  static EvaluationScratch& of_this_thread() {
    thread_local EvaluationScratch scratch;
    return scratch;
  }
};

[[noreturn]] void throw_input_length(const CircuitInput& input, std::size_t length, std::size_t width);

template <class S, class Resolve>
Vector AlgebraicCircuit::evaluate(Resolve&& resolve) const {
  Vector out = Vector::uninitialized(value_size);
  evaluate_into<S>(resolve, out.mutable_data());
  return out;
}

template <class S, class Resolve>
void AlgebraicCircuit::evaluate_into(Resolve&& resolve, double* out) const {
  const std::size_t W = value_size;
  if (products.empty()) {
    for (std::size_t k = 0; k < W; ++k) out[k] = S::scalar_zero;
    return;
  }

  EvaluationScratch<S>& scratch = EvaluationScratch<S>::of_this_thread();
  const std::size_t n_inputs = inputs.size();
  scratch.views.resize(n_inputs);
  scratch.lengths.resize(n_inputs);
  for (std::size_t slot = 0; slot < n_inputs; ++slot) {
    const Vector& value = resolve(inputs[slot]);
    if (!S::input_length_ok(value.size(), W)) throw_input_length(inputs[slot], value.size(), W);
    scratch.views[slot] = value.data();
    scratch.lengths[slot] = value.size();
  }
  if (scratch.accumulator.size() < W) scratch.accumulator.resize(W);
  double* acc = scratch.accumulator.data();
  const double* const* views = scratch.views.data();
  const std::size_t* lengths = scratch.lengths.data();

  S::zero(scratch.sum, W);
  for (const ProductView product : products) {
    S::one(acc, W);
    for (const uint32_t slot : product) S::multiply(acc, W, views[slot], lengths[slot]);
    S::add(scratch.sum, acc, W);
  }
  S::finish_sum(scratch.sum, out, W);
}

}  // namespace vemra
