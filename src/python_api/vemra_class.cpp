// The class Vemra: a compiled model behind its runtime lock.
//
// Instance methods take a new reference to the runtime, release the
// interpreter lock, lock the runtime cell and dispatch on the model's
// semiring (the SemiringModel alternative); get_reactive_circuit alone waits
// for the runtime lock with the interpreter lock held, which cannot deadlock
// because no holder of a runtime lock waits for the interpreter lock.
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>

#include "language/vemra/semiring_model.h"
#include "python_api/class_docs.h"
#include "python_api/class_spec.h"
#include "python_api/classes.h"
#include "python_api/convert.h"
#include "python_api/gradient_methods.h"
#include "python_api/inspection_methods.h"
#include "python_api/interruptible.h"
#include "python_api/semiring_names.h"
#include "python_api/writer_factories.h"

namespace vemra::py {
namespace {

using Self = Instance<VemraClass::Payload>;

// ---- compile(model, value_size=1, verbose=False, semiring=None, update_threshold=1e-3, max_models=None)
constexpr Signature<6> kCompile{
    "Vemra.compile()", {"model", "value_size", "verbose", "semiring", "update_threshold", "max_models"}, 1};
PyObject* compile(Frame& frame, PyObject*, Bound<6>& args) {
  // The model text goes on to the solver as C strings: a NUL would cut it short.
  const std::string model = to_c_str(args[0].get(), "model", PyExc_TypeError);
  const uint64_t value_size = args[1] ? to_size(args[1].get(), "value_size") : 1;
  const bool verbose = args[2] ? to_bool(args[2].get(), "verbose") : false;
  const std::optional<std::string> semiring = args[3] ? to_optional_str(args[3].get(), "semiring") : std::nullopt;
  const double update_threshold = args[4] ? to_float(args[4].get(), "update_threshold") : 1e-3;
  const std::optional<uint64_t> max_models = args[5] ? to_optional_size(args[5].get(), "max_models") : std::nullopt;
  const std::string name = ascii_lower(semiring.value_or("logprob"));

  // No Python object is touched from here until the lock is back. On the
  // main thread Ctrl-C stops the compile, however long its solving takes.
  Expected<SharedRuntime> compiled =
      without_interpreter_interruptible(frame, [&](std::stop_token stop) -> Expected<SharedRuntime> {
        const std::optional<SemiringKind> kind = semiring_from_name(name);
        if (!kind) return ErrorText{unknown_semiring_message(name)};
        return compile_runtime(*kind, model, value_size, update_threshold, verbose, max_models, std::move(stop));
      });
  if (!compiled) throw_call_error(PyExc_RuntimeError, compiled.error());
  return new_instance<VemraClass>(VemraClass::Payload{std::move(compiled.value())});
}

// ---- get_reactive_circuit() -> ReactiveCircuit sharing the model's circuit
constexpr Signature<0> kGetReactiveCircuit{"Vemra.get_reactive_circuit()", {}, 0};
PyObject* get_reactive_circuit(Frame&, PyObject* self) {
  Self& inst = receiver<VemraClass>(self);
  SharedBorrow borrow(inst.borrow);
  const SharedRuntime runtime = inst.payload.runtime;
  CircuitHandle circuit = [&] {
    auto model = runtime->lock();
    return std::visit([](const auto& compiled) { return CircuitHandle(compiled.manager.circuit); }, *model);
  }();
  return new_instance<ReactiveCircuitClass>(ReactiveCircuitClass::Payload{std::move(circuit)});
}

PyMethodDef methods[] = {
    fastcall_method<kCompile, compile>("compile", docs::kCompile, METH_STATIC),
    noargs_method<kGetReactiveCircuit, get_reactive_circuit>("get_reactive_circuit", "get_reactive_circuit($self)\n--\n\n"),
    read_method(),
    make_writer_method(),
    make_writer_for_method(),
    make_categorical_writer_method(),
    make_timed_writer_method(),
    stop_timed_writers_method(),
    get_names_method(),
    get_frequencies_method(),
    get_values_method(),
    source_gradients_for_method(),
    source_gradients_method(),
    get_parameter_groups_method(),
    fit_parameters_method(),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyType_Spec& VemraClass::type_spec() { return class_spec<VemraClass>("builtins.Vemra", docs::kVemra, methods); }

}  // namespace vemra::py
