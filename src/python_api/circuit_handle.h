#pragma once
// The circuit of a ReactiveCircuit object: a shared handle to one circuit
// cell of one semiring. The variant's alternatives follow SemiringKind, so
// the held alternative is the object's semiring tag, and visiting it is the
// single dispatch of every circuit method.
#include <type_traits>
#include <utility>
#include <variant>

#include "circuit/reactive_circuit.h"
#include "circuit/semiring.h"

namespace vemra::py {

namespace detail {
template <class List>
struct CircuitVariantOf;
template <class... S>
struct CircuitVariantOf<SemiringList<S...>> {
  using type = std::variant<SharedCircuit<S>...>;
  static constexpr bool in_kind_order() {
    size_t i = 0;
    return ((static_cast<size_t>(S::kind) == i++) && ...);
  }
};
using AllCircuits = CircuitVariantOf<AllSemirings>;
static_assert(AllCircuits::in_kind_order(), "the alternatives must follow SemiringKind");
}  // namespace detail

class CircuitHandle {
 public:
  template <class S>
  explicit CircuitHandle(SharedCircuit<S> cell) : cell_(std::move(cell)) {}

  SemiringKind kind() const noexcept { return static_cast<SemiringKind>(cell_.index()); }

  // The cell when the circuit is of semiring S, else null.
  template <class S>
  const SharedCircuit<S>* get_if() const noexcept {
    return std::get_if<SharedCircuit<S>>(&cell_);
  }

  // f(const SharedCircuit<S>&) for the circuit's semiring S.
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit(std::forward<F>(f), cell_);
  }

 private:
  detail::AllCircuits::type cell_;
};

}  // namespace vemra::py
