// The class ReactiveCircuit: Python's handle on one reactive circuit, shared
// with a compiled model's listener threads when it came from one.
#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "circuit/gradients.h"
#include "circuit/leaf.h"
#include "circuit/reactive_circuit.h"
#include "python_api/circuit_access.h"
#include "python_api/class_docs.h"
#include "python_api/class_spec.h"
#include "python_api/classes.h"
#include "python_api/convert.h"
#include "python_api/graphviz_export.h"
#include "python_api/numpy_bridge.h"
#include "python_api/restructure_methods.h"
#include "python_api/results.h"

namespace vemra::py {
namespace {

using Self = Instance<ReactiveCircuitClass::Payload>;

// Used when ReactiveCircuit() is called without update_threshold, and always by from_sum_product,
// which takes no threshold argument.
constexpr double kDefaultUpdateThreshold = 0.001;
// One message for a zero value_size, thrown as InternalError by both construct and
// from_sum_product.
const char* const kValueSizeZero = "value_size needs to be positive integer greater than 0!";

// Both constructors go through here, so every new ReactiveCircuit payload is built the same way
// from a CircuitHandle.
PyObject* new_circuit_object(CircuitHandle circuit) {
  return new_instance<ReactiveCircuitClass>(ReactiveCircuitClass::Payload{std::move(circuit)});
}

// ---- ReactiveCircuit(value_size, update_threshold=1e-3)
constexpr Signature<2> kNew{"ReactiveCircuit.__new__()", {"value_size", "update_threshold"}, 1};
// kNew requires only value_size; a null args[1] means update_threshold was omitted. Both values
// are converted before the zero check, so a bad type is reported ahead of a zero size. The new
// circuit is always LogProb.
PyObject* construct(Frame&, PyTypeObject*, Bound<2>& args) {
  const uint64_t value_size = to_size(args[0].get(), "value_size");
  const double threshold = args[1] ? to_float(args[1].get(), "update_threshold") : kDefaultUpdateThreshold;
  if (value_size == 0) throw InternalError(kValueSizeZero);
  return new_circuit_object(CircuitHandle(make_shared_circuit<LogProb>(value_size, threshold)));
}

// ---- from_sum_product(value_size, sum_product, target_token)
// A LogProb circuit with one node, the given products, registered under
// target_token and pending. Leaves 0 to the highest index named are made
// for it, named "L<index>", each value_size probabilities 0.0 (unobserved,
// as a compiled model's leaves start), to be set with update_leaf.
constexpr Signature<3> kFromSumProduct{
    "ReactiveCircuit.from_sum_product()", {"value_size", "sum_product", "target_token"}, 3};
// All three arguments are converted first. The checks then run in a fixed order (empty products,
// empty token, zero value_size), so a call with several faults reports the first of these.
PyObject* from_sum_product(Frame&, PyObject*, Bound<3>& args) {
  const uint64_t value_size = to_size(args[0].get(), "value_size");
  const SumOfProducts products = extract_sum_product(args[1].get());
  const std::string token = to_str(args[2].get(), "target_token");
  if (products.empty()) throw InternalError("sum_product cannot be empty!");
  if (token.empty()) throw InternalError("target_token cannot be empty!");
  if (value_size == 0) throw InternalError(kValueSizeZero);

  // n_leaves ends one past the highest leaf index named by any product. For example, products {{0,
  // 2}, {1}} give 3, so leaves L0, L1 and L2 are made. Widening to uint64_t before the +1 keeps an
  // index at the uint32_t maximum from wrapping to 0.
  uint64_t n_leaves = 0;
  for (const auto& product : products)
    for (uint32_t leaf : product) n_leaves = std::max<uint64_t>(n_leaves, uint64_t{leaf} + 1);
  SharedCircuit<LogProb> cell = make_shared_circuit<LogProb>(value_size, kDefaultUpdateThreshold);
  {
    // Not shared yet: the lock is free and nothing else can reach the circuit.
    auto circuit = cell->lock();
    // Reserving n_leaves up front means the push_back loop below never reallocates.
    circuit->leafs.reserve(n_leaves);
    // The same all-zero vector of value_size entries is passed for every leaf.
    const Vector unobserved(value_size, 0.0);
    for (uint64_t i = 0; i < n_leaves; ++i)
      circuit->leafs.push_back(make_leaf<LogProb>(unobserved, 0.0, fmt::format("L{}", i), i));
    circuit->add_sum_product(products, token);
  }
  // The handle is made after the lock's scope has closed, so no lock is held once the circuit
  // becomes reachable from Python.
  return new_circuit_object(CircuitHandle(std::move(cell)));
}

// ---- add_leaf(initial_value, initial_timestamp, token) -> index
constexpr Signature<3> kAddLeaf{"ReactiveCircuit.add_leaf()", {"initial_value", "initial_timestamp", "token"}, 3};
// Arguments are converted while the interpreter lock is held. The lambda then works on its own
// copy of the payload's CircuitHandle, and SharedBorrow spans the whole call.
PyObject* add_leaf(Frame& frame, PyObject* self, Bound<3>& args) {
  Self& inst = receiver<ReactiveCircuitClass>(self);
  SharedBorrow borrow(inst.borrow);
  Vector value = to_array(args[0].get(), "initial_value");
  const double timestamp = to_float(args[1].get(), "initial_timestamp");
  std::string token = to_str(args[2].get(), "token");
  CircuitHandle circuit = inst.payload.circuit;
  // The new index is the leaf count read under the circuit lock before the push. For example, a
  // circuit with 3 leaves returns 3.
  const size_t index = frame.without_interpreter([&] {
    return with_locked_circuit(circuit, [&](auto& rc, auto&) {
      using S = typename std::decay_t<decltype(rc)>::Semiring;
      const size_t n = rc.leafs.size();
      Leaf<S> leaf = make_leaf<S>(std::move(value), timestamp, std::move(token), n);
      // A value no evaluation could read would make every later update fail.
      if (!S::input_length_ok(leaf.value.size(), rc.value_size)) {
        // The check runs before the push, so a refused leaf leaves the circuit unchanged. The
        // message gives the leaf's index, name and length, the semiring, value_size and the
        // lengths that semiring reads.
        throw RefusedInput(fmt::format("add_leaf: leaf {} ('{}') would hold {} value(s), but a {} circuit of "
                                       "value_size {} reads {}",
                                       n, leaf.name, leaf.value.size(), S::name, rc.value_size,
                                       readable_lengths<S>(rc.value_size)));
      }
      rc.leafs.push_back(std::move(leaf));
      return n;
    });
  });
  return PyLong_FromSize_t(index);
}

// ---- update_leaf(leaf_index, new_value, timestamp)
constexpr Signature<3> kUpdateLeaf{"ReactiveCircuit.update_leaf()", {"leaf_index", "new_value", "timestamp"}, 3};
// The index is converted to uint32_t with the interpreter lock held. Any check of its range or of
// the value's length is left to rc.update_leaf, which runs under the circuit lock.
PyObject* update_leaf(Frame& frame, PyObject* self, Bound<3>& args) {
  Self& inst = receiver<ReactiveCircuitClass>(self);
  SharedBorrow borrow(inst.borrow);
  const uint32_t leaf = to_u32(args[0].get(), "leaf_index");
  Vector value = to_array(args[1].get(), "new_value");
  const double timestamp = to_float(args[2].get(), "timestamp");
  CircuitHandle circuit = inst.payload.circuit;
  frame.without_interpreter([&] {
    with_locked_circuit(circuit, [&](auto& rc, auto&) { rc.update_leaf(leaf, std::move(value), timestamp); });
  });
  Py_RETURN_NONE;
}

// ---- add_sum_product(sum_product, target_token)
constexpr Signature<2> kAddSumProduct{"ReactiveCircuit.add_sum_product()", {"sum_product", "target_token"}, 2};
// Unlike from_sum_product, this makes no leaves and checks nothing itself; products and token go
// as they are to rc.add_sum_product.
PyObject* add_sum_product(Frame& frame, PyObject* self, Bound<2>& args) {
  Self& inst = receiver<ReactiveCircuitClass>(self);
  SharedBorrow borrow(inst.borrow);
  const SumOfProducts products = extract_sum_product(args[0].get());
  const std::string token = to_str(args[1].get(), "target_token");
  CircuitHandle circuit = inst.payload.circuit;
  frame.without_interpreter([&] {
    with_locked_circuit(circuit, [&](auto& rc, auto&) { rc.add_sum_product(products, token); });
  });
  Py_RETURN_NONE;
}

// ---- update() / full_update() -> {target: float64 array}
template <bool Full>
PyObject* update(Frame& frame, PyObject* self) {
  // update and full_update share this body; Full chooses rc.full_update over rc.update at the
  // call.
  Self& inst = receiver<ReactiveCircuitClass>(self);
  SharedBorrow borrow(inst.borrow);
  CircuitHandle circuit = inst.payload.circuit;
  // The update takes the pending marks: the arrays it returns must not fail
  // to be made afterwards, or those targets' values would be lost.
  load_numpy();
  // The target values come back by value, and are turned into arrays only after the interpreter
  // lock is taken again.
  const TargetValues values = frame.without_interpreter([&] {
    return with_locked_circuit(circuit, [](auto& rc, auto&) { return Full ? rc.full_update() : rc.update(); });
  });
  // The new dict's reference is handed to the interpreter as the method's result.
  return dict_of_arrays(values).release();
}
constexpr Signature<0> kUpdate{"ReactiveCircuit.update()", {}, 0};
constexpr Signature<0> kFullUpdate{"ReactiveCircuit.full_update()", {}, 0};

// The ProbGradient cell of the circuit; any other semiring is the method's
// RuntimeError "<method> requires the ProbGradient semiring". Checked with
// the interpreter lock released and before any lock is taken.
const SharedCircuit<ProbGradient>& gradient_circuit(const CircuitHandle& circuit, const char* method) {
  // get_if gives null for every semiring other than ProbGradient; that case becomes the
  // RuntimeError naming the method.
  const SharedCircuit<ProbGradient>* cell = circuit.get_if<ProbGradient>();
  if (cell == nullptr) throw_call_error(PyExc_RuntimeError, fmt::format("{} requires the ProbGradient semiring", method));
  return *cell;
}

// ---- gradient_update() / full_gradient_update()
//      -> {target: {"probability": float, "gradients": {leaf: float}}}
template <bool Full>
PyObject* gradient_update(Frame& frame, PyObject* self) {
  // Unlike update, this locks the ProbGradient cell directly instead of going through
  // with_locked_circuit, because only that one semiring is served.
  Self& inst = receiver<ReactiveCircuitClass>(self);
  SharedBorrow borrow(inst.borrow);
  CircuitHandle circuit = inst.payload.circuit;
  const auto gradients = frame.without_interpreter([&] {
    const auto& cell = gradient_circuit(circuit, Full ? "full_gradient_update" : "gradient_update");
    auto rc = cell->lock();
    const TargetValues values = release_clean_on_refusal(rc, [&] { return Full ? rc->full_update() : rc->update(); });
    // Gradients are read from the leaves while the same lock is still held, so they match the
    // values this update produced.
    return unpack_gradients(rc->leafs, values);
  });
  return gradient_result_to_dict(gradients).release();
}
constexpr Signature<0> kGradientUpdate{"ReactiveCircuit.gradient_update()", {}, 0};
constexpr Signature<0> kFullGradientUpdate{"ReactiveCircuit.full_gradient_update()", {}, 0};

// ---- fit(gradients, lr, loss, atoms, timestamp)
constexpr Signature<5> kFit{"ReactiveCircuit.fit()", {"gradients", "lr", "loss", "atoms", "timestamp"}, 5};
// insert_or_assign means a leaf name given twice keeps its last gradient. atoms is an optional
// list of strings.
PyObject* fit(Frame& frame, PyObject* self, Bound<5>& args) {
  Self& inst = receiver<ReactiveCircuitClass>(self);
  SharedBorrow borrow(inst.borrow);
  std::unordered_map<std::string, double> gradients;
  for (auto& [name, g] : extract_gradients(args[0].get())) gradients.insert_or_assign(std::move(name), g);
  const double lr = to_float(args[1].get(), "lr");
  const double loss = to_float(args[2].get(), "loss");
  const auto atoms = to_optional_str_list(args[3].get(), "atoms");
  const double timestamp = extract_timestamp(args[4].get());
  CircuitHandle circuit = inst.payload.circuit;
  // The circuit lock is held across the whole fit step and every write. Each probability fills a
  // vector of value_size entries; with value_size 3 and probability 0.4, the leaf gets {0.4, 0.4,
  // 0.4}.
  frame.without_interpreter([&] {
    const auto& cell = gradient_circuit(circuit, "fit");
    auto rc = cell->lock();
    // Every step is computed from the values before the call, then written.
    for (const auto& [leaf, probability] : fit_step(rc->leafs, atoms, gradients, lr, loss))
      rc->update_leaf(leaf, Vector(rc->value_size, probability), timestamp);
  });
  Py_RETURN_NONE;
}

// The table ends with the null entry. from_sum_product is METH_STATIC, so it is called on the
// class itself. The "--\n\n" in a docstring ends the signature text Python shows.
PyMethodDef methods[] = {
    fastcall_method<kFromSumProduct, from_sum_product>(
        "from_sum_product", "from_sum_product(value_size, sum_product, target_token)\n--\n\n", METH_STATIC),
    fastcall_method<kAddLeaf, add_leaf>("add_leaf", "add_leaf($self, initial_value, initial_timestamp, token)\n--\n\n"),
    fastcall_method<kUpdateLeaf, update_leaf>("update_leaf", "update_leaf($self, leaf_index, new_value, timestamp)\n--\n\n"),
    fastcall_method<kAddSumProduct, add_sum_product>("add_sum_product",
                                                     "add_sum_product($self, sum_product, target_token)\n--\n\n"),
    adapt_method(),
    noargs_method<kUpdate, update<false>>("update", "update($self)\n--\n\n"),
    noargs_method<kFullUpdate, update<true>>("full_update", "full_update($self)\n--\n\n"),
    noargs_method<kGradientUpdate, gradient_update<false>>("gradient_update", docs::kGradientUpdate),
    noargs_method<kFullGradientUpdate, gradient_update<true>>("full_gradient_update", docs::kFullGradientUpdate),
    fastcall_method<kFit, fit>("fit", docs::kFit),
    lift_leaf_method(),
    drop_leaf_method(),
    to_dot_method(),
    to_svg_method(),
    to_combined_svg_method(),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The type is named builtins.ReactiveCircuit, and construct is wired in as __new__ with the kNew
// signature.
PyType_Spec& ReactiveCircuitClass::type_spec() {
  return class_spec<ReactiveCircuitClass>("builtins.ReactiveCircuit", docs::kReactiveCircuit, methods,
                                          &new_entry<kNew, construct>);
}

}  // namespace vemra::py
