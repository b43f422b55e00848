// ReactiveCircuit.adapt / lift_leaf / drop_leaf. `dag` (default True) merges
// structurally equal nodes after every move; the circuit operations take the
// opposite flag, keep_tree.
#include "python_api/restructure_methods.h"

#include <cstdint>
#include <vector>

#include "channels/adapt.h"
#include "circuit/restructure.h"
#include "python_api/circuit_access.h"
#include "python_api/class_docs.h"
#include "python_api/classes.h"
#include "python_api/convert.h"
#include "python_api/instance.h"
#include "python_api/method_entry.h"

namespace vemra::py {
namespace {

using Self = Instance<ReactiveCircuitClass::Payload>;

// ---- lift_leaf(index, dag=True) / drop_leaf(index, dag=True)
template <bool Lift, const Signature<2>& Sig>
PyObject* move_leaf(Frame& frame, PyObject* self, Bound<2>& args) {
  // One body serves both lift_leaf and drop_leaf; with if constexpr, each method is compiled with
  // only its own branch.
  Self& inst = receiver<ReactiveCircuitClass>(self);
  SharedBorrow borrow(inst.borrow);
  const uint32_t index = to_u32(args[0].get(), "index");
  // dag defaults to True, so an omitted argument gives keep_tree false and dag=False gives
  // keep_tree true.
  const bool keep_tree = args[1] ? !to_bool(args[1].get(), "dag") : false;
  CircuitHandle circuit = inst.payload.circuit;
  frame.without_interpreter([&] {
    with_locked_circuit(circuit, [&](auto& rc, auto&) {
      if constexpr (Lift) {
        lift_leaf(rc, index, keep_tree);
      } else {
        drop_leaf(rc, index, keep_tree);
      }
    });
  });
  Py_RETURN_NONE;
}
constexpr Signature<2> kLiftLeaf{"ReactiveCircuit.lift_leaf()", {"index", "dag"}, 1};
constexpr Signature<2> kDropLeaf{"ReactiveCircuit.drop_leaf()", {"index", "dag"}, 1};

// ---- adapt(bin_size, number_bins, dag=True)
constexpr Signature<3> kAdapt{"ReactiveCircuit.adapt()", {"bin_size", "number_bins", "dag"}, 2};
// bin_size and number_bins are required, since kAdapt requires 2 arguments. The boundaries are
// computed after the interpreter lock is released but before the circuit lock is taken, so that
// lock is not held for the computation.
PyObject* adapt(Frame& frame, PyObject* self, Bound<3>& args) {
  Self& inst = receiver<ReactiveCircuitClass>(self);
  SharedBorrow borrow(inst.borrow);
  const double bin_size = to_float(args[0].get(), "bin_size");
  const uint64_t number_bins = to_size(args[1].get(), "number_bins");
  const bool keep_tree = args[2] ? !to_bool(args[2].get(), "dag") : false;
  CircuitHandle circuit = inst.payload.circuit;
  frame.without_interpreter([&] {
    const std::vector<double> boundaries = adapt_boundaries(bin_size, number_bins);
    with_locked_circuit(circuit, [&](auto& rc, auto&) { adapt_circuit(rc, boundaries, keep_tree); });
  });
  Py_RETURN_NONE;
}

}  // namespace

// These three factories supply the entries for adapt, lift_leaf and drop_leaf in ReactiveCircuit's
// method table.
PyMethodDef adapt_method() { return fastcall_method<kAdapt, adapt>("adapt", docs::kAdapt); }
PyMethodDef lift_leaf_method() {
  return fastcall_method<kLiftLeaf, move_leaf<true, kLiftLeaf>>("lift_leaf", docs::kLiftLeaf);
}
PyMethodDef drop_leaf_method() {
  return fastcall_method<kDropLeaf, move_leaf<false, kDropLeaf>>("drop_leaf", docs::kDropLeaf);
}

}  // namespace vemra::py
