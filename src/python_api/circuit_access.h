#pragma once
// Work on the circuit of a ReactiveCircuit object under its circuit lock.
// Callers have released the interpreter lock; nothing here touches Python.
#include <utility>

#include "circuit/errors.h"
#include "python_api/circuit_handle.h"

namespace vemra::py {

// work(ReactiveCircuit<S>&, Guard&) under the circuit lock of the handle's
// semiring S. A poisoned lock is an internal failure; an input that work()
// refuses before changing anything (RefusedInput) gives the lock back
// unpoisoned; any other internal failure inside work() leaves it poisoned
// (unless work released it clean).
template <class F>
decltype(auto) with_locked_circuit(const CircuitHandle& circuit, F&& work) {
  return circuit.visit([&](const auto& cell) -> decltype(auto) {
    auto guard = cell->lock();
    return release_clean_on_refusal(guard, [&]() -> decltype(auto) { return work(*guard, guard); });
  });
}

}  // namespace vemra::py
