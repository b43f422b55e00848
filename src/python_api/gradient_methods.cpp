// Vemra.source_gradients / source_gradients_for / fit_parameters.
#include "python_api/gradient_methods.h"

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "circuit/semiring.h"
#include "language/matching.h"
#include "python_api/class_docs.h"
#include "python_api/classes.h"
#include "python_api/convert.h"
#include "python_api/instance.h"
#include "python_api/method_entry.h"
#include "python_api/model_access.h"
#include "python_api/results.h"

namespace vemra::py {
namespace {

using Self = Instance<VemraClass::Payload>;
using GradientMap = std::unordered_map<std::string, double>;

// Turns the dict's entries into a hash map for lookup by leaf name; their order is not kept.
GradientMap gradient_map(PyObject* obj) {
  GradientMap map;
  for (auto& [name, g] : extract_gradients(obj)) map.insert_or_assign(std::move(name), g);
  return map;
}

// decay strips the const and reference the model carries inside the lambdas.
template <class Model>
constexpr bool is_prob_gradient = std::is_same_v<typename std::decay_t<Model>::Semiring, ProbGradient>;

// The leaf names of the first source whose atom or channel is `name`, else
// the categories of the first categorical source on channel `name`, else none.
template <class Model>
std::vector<std::string> source_leaf_names(const Model& model, const std::string& name) {
  for (const Source& source : model.sources) {
    if (source.atom != name && source.topic != name) continue;
    // A Probability or Boolean source has a single leaf named by its atom.
    if (source.dtype == DataType::Probability || source.dtype == DataType::Boolean) return {source.atom};
    // Density and Number: one interval leaf per bin of the distinct thresholds.
    const auto entries = model.threshold_registry.find(source.atom);
    // A matched source with no registered thresholds gives no names, and categorical sources are
    // not tried.
    if (entries == model.threshold_registry.end()) return {};
    const size_t n_thresholds = unique_thresholds(entries->second).size();
    std::vector<std::string> names;
    // n distinct thresholds give n+1 names, e.g. two thresholds give u_name(atom, 0) to
    // u_name(atom, 2).
    for (size_t i = 0; i <= n_thresholds; ++i) names.push_back(u_name(source.atom, i));
    return names;
  }
  for (const CategoricalSource& source : model.categorical_sources)
    if (source.topic == name) return source.categories;
  return {};
}

// ---- source_gradients(gradients, channel) / source_gradients_for(gradients, atom_name)
template <const Signature<2>& Sig>
PyObject* collect_source_gradients(Frame& frame, PyObject* self, Bound<2>& args) {
  // The arguments are converted while the interpreter is held; the interpreter is released only
  // for the model lock.
  Self& inst = receiver<VemraClass>(self);
  SharedBorrow borrow(inst.borrow);
  const GradientMap gradients = gradient_map(args[0].get());
  const std::string name = to_str(args[1].get(), Sig.params[1]);
  const SharedRuntime runtime = inst.payload.runtime;
  // nullopt marks a model of another semiring; the error is raised once the interpreter is back.
  const std::optional<GradientMap> picked = frame.without_interpreter([&]() -> std::optional<GradientMap> {
    return with_locked_model(runtime, [&](const auto& model) -> std::optional<GradientMap> {
      if constexpr (!is_prob_gradient<decltype(model)>) {
        return std::nullopt;
      } else {
        GradientMap result;
        // Leaves absent from the gradients are skipped, so the result may be an empty dict.
        for (const std::string& leaf : source_leaf_names(model, name))
          if (const auto g = gradients.find(leaf); g != gradients.end()) result.insert_or_assign(leaf, g->second);
        return result;
      }
    });
  });
  if (!picked) throw_call_error(PyExc_RuntimeError, "source_gradients requires the ProbGradient semiring");
  return dict_of_floats(*picked).release();
}
// Both methods share one template and differ only in name and second parameter label.
constexpr Signature<2> kSourceGradientsFor{"Vemra.source_gradients_for()", {"gradients", "atom_name"}, 2};
constexpr Signature<2> kSourceGradients{"Vemra.source_gradients()", {"gradients", "channel"}, 2};

// One clamped step of a group's shared probability: p0 - (lr * loss) * g
// bounded to [0, 1], a NaN passing both bounds.
double stepped_probability(double p0, double rate, double g) {
  // Example: p0 0.3, rate 0.5, g 1 gives -0.2, clamped to 0. NaN fails both comparisons and is
  // returned as is.
  double p = p0 - rate * g;
  if (p < 0.0) p = 0.0;
  if (p > 1.0) p = 1.0;
  return p;
}

// The (leaf, probability) writes of one step over the selected groups, all
// computed from the values before the call.
template <class Model, class Circuit>
std::vector<std::pair<uint32_t, double>> parameter_steps(const Model& model, const Circuit& circuit,
                                                         const GradientMap& gradients, double rate,
                                                         const std::optional<std::vector<std::string>>& keys) {
  std::unordered_map<std::string, uint32_t> index_of;  // a repeated name keeps its highest index
  for (size_t i = 0; i < circuit.leafs.size(); ++i) index_of.insert_or_assign(circuit.leafs[i].name, uint32_t(i));

  std::vector<std::pair<uint32_t, double>> writes;
  for (const auto& [key, names] : model.parameter_groups) {
    if (keys && std::find(keys->begin(), keys->end(), key) == keys->end()) continue;
    // Every complement holds 1 - p, so d(target)/dp over the group is the sum
    // of g(leaf) - g(-leaf).
    double g = -0.0;
    for (const std::string& leaf : names) {
      // Example: g(a) 0.2 and g(-a) 0.05 give 0.15; with p0 0.6 and rate 1, p is 0.45 and q is
      // 0.55.
      if (const auto found = gradients.find(leaf); found != gradients.end()) g = g + found->second;
      if (const auto found = gradients.find("-" + leaf); found != gradients.end()) g = g - found->second;
    }
    // The step starts from the first name's stored value; a group whose first name is no leaf is
    // skipped.
    const auto first = index_of.find(names.front());
    if (first == index_of.end()) continue;
    const Vector& stored = circuit.leafs[first->second].value;
    if (stored.empty()) continue;  // no probability to step from
    const double p = stepped_probability(stored[0], rate, g);
    const double q = 1.0 - p;
    for (const std::string& leaf : names) {
      // Every leaf of the group gets the same p and every complement present gets 1 - p.
      if (const auto at = index_of.find(leaf); at != index_of.end()) writes.emplace_back(at->second, p);
      if (const auto at = index_of.find("-" + leaf); at != index_of.end()) writes.emplace_back(at->second, q);
    }
  }
  return writes;
}

// ---- fit_parameters(gradients, lr, loss, parameters, timestamp)
constexpr Signature<5> kFitParameters{
    "Vemra.fit_parameters()", {"gradients", "lr", "loss", "parameters", "timestamp"}, 5};
// The step rate is lr * loss; all arguments are converted before the interpreter is released.
PyObject* fit_parameters(Frame& frame, PyObject* self, Bound<5>& args) {
  Self& inst = receiver<VemraClass>(self);
  SharedBorrow borrow(inst.borrow);
  const GradientMap gradients = gradient_map(args[0].get());
  const double lr = to_float(args[1].get(), "lr");
  const double loss = to_float(args[2].get(), "loss");
  // None selects every group.
  const auto keys = to_optional_str_list(args[3].get(), "parameters");
  const double timestamp = extract_timestamp(args[4].get());
  const SharedRuntime runtime = inst.payload.runtime;
  const bool fitted = frame.without_interpreter([&] {
    return with_locked_model(runtime, [&](auto& model) {
      if constexpr (!is_prob_gradient<decltype(model)>) {
        return false;
      } else {
        // The circuit is locked inside the model lock, and every write is computed before the
        // first update, so each step reads only values from before the call.
        auto circuit = model.manager.circuit->lock();
        for (const auto& [leaf, p] : parameter_steps(model, *circuit, gradients, lr * loss, keys))
          circuit->update_leaf(leaf, Vector(circuit->value_size, p), timestamp);
        return true;
      }
    });
  });
  // Raised only after both locks are released and the interpreter is held again.
  if (!fitted) throw_call_error(PyExc_RuntimeError, "fit_parameters requires the ProbGradient semiring");
  Py_RETURN_NONE;
}

}  // namespace

// The two gradient methods share one template, told apart by their signatures.
PyMethodDef source_gradients_for_method() {
  return fastcall_method<kSourceGradientsFor, collect_source_gradients<kSourceGradientsFor>>(
      "source_gradients_for", docs::kSourceGradientsFor);
}
PyMethodDef source_gradients_method() {
  return fastcall_method<kSourceGradients, collect_source_gradients<kSourceGradients>>("source_gradients",
                                                                                        docs::kSourceGradients);
}
PyMethodDef fit_parameters_method() {
  return fastcall_method<kFitParameters, fit_parameters>("fit_parameters", docs::kFitParameters);
}

}  // namespace vemra::py
