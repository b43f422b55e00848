// Vemra.get_names / get_frequencies / get_values / get_parameter_groups.
// Everything is copied under the locks and turned into Python objects only
// once they are released, so listener threads wait for one pass at most.
#include "python_api/inspection_methods.h"

#include <string>
#include <utility>
#include <vector>

#include "circuit/leaf.h"
#include "python_api/classes.h"
#include "python_api/instance.h"
#include "python_api/list_results.h"
#include "python_api/method_entry.h"
#include "python_api/model_access.h"
#include "python_api/numpy_bridge.h"
#include "python_api/results.h"

namespace vemra::py {
namespace {

using Self = Instance<VemraClass::Payload>;

// pick(leaf) for every leaf of the model's circuit in index order, under the
// runtime lock and then the circuit lock.
template <class Pick>
auto collect_leaves(Frame& frame, PyObject* self, Pick pick) {
  Self& inst = receiver<VemraClass>(self);
  SharedBorrow borrow(inst.borrow);
  const SharedRuntime runtime = inst.payload.runtime;
  // The vector is returned after the locks are released, ready for conversion.
  return frame.without_interpreter([&] {
    return with_locked_model_and_circuit(runtime, [&](auto&, auto& circuit) {
      // The element type comes from pick's result; the decltype operand is never evaluated, so an
      // empty leaf list works.
      std::vector<decltype(pick(circuit.leafs.front()))> picked;
      picked.reserve(circuit.leafs.size());
      for (const auto& leaf : circuit.leafs) picked.push_back(pick(leaf));
      return picked;
    });
  });
}

constexpr Signature<0> kGetNames{"Vemra.get_names()", {}, 0};
PyObject* get_names(Frame& frame, PyObject* self) {
  // Names are copied in leaf index order.
  const std::vector<std::string> names = collect_leaves(frame, self, [](const auto& leaf) { return leaf.name; });
  return str_list(names).release();
}

constexpr Signature<0> kGetFrequencies{"Vemra.get_frequencies()", {}, 0};
PyObject* get_frequencies(Frame& frame, PyObject* self) {
  const std::vector<double> frequencies =
      collect_leaves(frame, self, [](const auto& leaf) { return leaf.update_frequency; });
  // One update frequency per leaf, returned as a float64 array in leaf order.
  return new_float64_array(Vector(frequencies.data(), frequencies.size())).release();
}

constexpr Signature<0> kGetValues{"Vemra.get_values()", {}, 0};
PyObject* get_values(Frame& frame, PyObject* self) {
  // One array of probabilities per leaf, returned as a list.
  const std::vector<Vector> values =
      collect_leaves(frame, self, [](const auto& leaf) { return leaf_probabilities(leaf); });
  return array_list(values).release();
}

// The groups are written only while compiling: the runtime lock suffices.
constexpr Signature<0> kGetParameterGroups{"Vemra.get_parameter_groups()", {}, 0};
PyObject* get_parameter_groups(Frame& frame, PyObject* self) {
  Self& inst = receiver<VemraClass>(self);
  SharedBorrow borrow(inst.borrow);
  const SharedRuntime runtime = inst.payload.runtime;
  // The groups are copied out, so the dict is built with no lock held.
  const ParameterGroups groups = frame.without_interpreter(
      [&] { return with_locked_model(runtime, [](const auto& compiled) { return compiled.parameter_groups; }); });
  PyRef dict = new_dict();
  // Each group key maps to the list of its leaf names.
  for (const auto& [key, names] : groups) dict_set(dict.get(), key, str_list(names));
  return dict.release();
}

}  // namespace

PyMethodDef get_names_method() {
  return noargs_method<kGetNames, get_names>("get_names", "get_names($self)\n--\n\n");
}
PyMethodDef get_frequencies_method() {
  return noargs_method<kGetFrequencies, get_frequencies>("get_frequencies", "get_frequencies($self)\n--\n\n");
}
PyMethodDef get_values_method() {
  return noargs_method<kGetValues, get_values>("get_values", "get_values($self)\n--\n\n");
}
PyMethodDef get_parameter_groups_method() {
  return noargs_method<kGetParameterGroups, get_parameter_groups>("get_parameter_groups",
                                                                  "get_parameter_groups($self)\n--\n\n");
}

}  // namespace vemra::py
