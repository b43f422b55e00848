#pragma once
// Work on the circuit of a ReactiveCircuit object under its circuit lock.
// Callers have released the interpreter lock; nothing here touches Python.
#include <utility>

#include "circuit/errors.h"
#include "python_api/circuit_handle.h"

namespace vemra::py {

// work(ReactiveCircuit<S>&, Guard&) under the circuit lock of the handle's
// semiring S. A poisoned lock is an internal failure; an internal failure
// inside work() leaves the lock poisoned (unless work released it clean).
template <class F>
decltype(auto) with_locked_circuit(const CircuitHandle& circuit, F&& work) {
  return circuit.visit([&](const auto& cell) -> decltype(auto) {
    auto guard = cell->lock();
    return work(*guard, guard);
  });
}

// For operations that fail before they change anything: a failure gives the
// lock back unpoisoned, so one refused input does not make the circuit unusable.
template <class Guard, class F>
decltype(auto) unchanged_on_failure(Guard& guard, F&& op) {
  try {
    return std::forward<F>(op)();
  } catch (const InternalError&) {
    guard.release_clean();
    throw;
  }
}

}  // namespace vemra::py
