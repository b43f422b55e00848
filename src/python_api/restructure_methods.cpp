// ReactiveCircuit.adapt / lift_leaf / drop_leaf. `dag` (default True) merges
// structurally equal nodes after every move; the circuit operations take the
// opposite flag, keep_tree.
#include "python_api/restructure_methods.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "channels/clustering.h"
#include "circuit/restructure.h"
#include "python_api/adapt_moves.h"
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
  Self& inst = receiver<ReactiveCircuitClass>(self);
  SharedBorrow borrow(inst.borrow);
  const uint32_t index = to_u32(args[0].get(), "index");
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
PyObject* adapt(Frame& frame, PyObject* self, Bound<3>& args) {
  Self& inst = receiver<ReactiveCircuitClass>(self);
  SharedBorrow borrow(inst.borrow);
  const double bin_size = to_float(args[0].get(), "bin_size");
  const uint64_t number_bins = to_size(args[1].get(), "number_bins");
  const bool keep_tree = args[2] ? !to_bool(args[2].get(), "dag") : false;
  CircuitHandle circuit = inst.payload.circuit;
  frame.without_interpreter([&] {
    std::vector<double> boundaries;
    boundaries.reserve(number_bins);
    for (uint64_t j = 1; j <= number_bins; ++j) boundaries.push_back(static_cast<double>(j) * bin_size);

    with_locked_circuit(circuit, [&](auto& rc, auto&) {
      // The frequencies are read once, before the first move.
      std::vector<double> frequencies;
      frequencies.reserve(rc.leafs.size());
      for (const auto& leaf : rc.leafs) frequencies.push_back(leaf.update_frequency);
      const std::optional<AdaptPlan> plan = plan_adapt(cluster_values(frequencies, boundaries), rc.adapt_depths);
      if (!plan) return;  // no frequency lies in a bin: nothing to compare
      for (size_t i = 0; i < plan->moves.size(); ++i) {
        const auto leaf = static_cast<uint32_t>(i);
        for (int64_t k = plan->moves[i]; k < 0; ++k) lift_leaf(rc, leaf, keep_tree);
        for (int64_t k = plan->moves[i]; k > 0; --k) drop_leaf(rc, leaf, keep_tree);
      }
      rc.adapt_depths = plan->depths;
    });
  });
  Py_RETURN_NONE;
}

}  // namespace

PyMethodDef adapt_method() { return fastcall_method<kAdapt, adapt>("adapt", docs::kAdapt); }
PyMethodDef lift_leaf_method() {
  return fastcall_method<kLiftLeaf, move_leaf<true, kLiftLeaf>>("lift_leaf", docs::kLiftLeaf);
}
PyMethodDef drop_leaf_method() {
  return fastcall_method<kDropLeaf, move_leaf<false, kDropLeaf>>("drop_leaf", docs::kDropLeaf);
}

}  // namespace vemra::py
