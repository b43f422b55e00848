#pragma once
// Work on the compiled model of a Vemra object under its runtime lock.
// Callers have released the interpreter lock; nothing here touches Python.
#include <utility>
#include <variant>

#include "python_api/runtime_cell.h"

namespace vemra::py {

// work(CompiledModel<S>&) under the runtime lock, for the model's semiring S.
// A poisoned lock is an internal failure; an internal failure inside work()
// (a poisoned circuit lock taken there among them) poisons the runtime lock.
template <class F>
decltype(auto) with_locked_model(const SharedRuntime& runtime, F&& work) {
  auto model = runtime->lock();
  return std::visit([&](auto& compiled) -> decltype(auto) { return work(compiled); }, *model);
}

// work(CompiledModel<S>&, ReactiveCircuit<S>&) under the runtime lock, then
// the circuit lock of the model's circuit (always in that order).
template <class F>
decltype(auto) with_locked_model_and_circuit(const SharedRuntime& runtime, F&& work) {
  return with_locked_model(runtime, [&](auto& compiled) -> decltype(auto) {
    auto circuit = compiled.manager.circuit->lock();
    return work(compiled, *circuit);
  });
}

}  // namespace vemra::py
