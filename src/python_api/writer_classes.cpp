// The shared vector and the five writer classes. Their instances come from
// the factories of Vemra; the method bodies are in shared_vector_methods.cpp
// and writer_methods.cpp.
#include "python_api/class_docs.h"
#include "python_api/class_spec.h"
#include "python_api/classes.h"
#include "python_api/shared_vector_methods.h"
#include "python_api/writer_methods.h"

namespace vemra::py {
namespace {
// Every method table below ends with this null entry, which the Python C interface uses to find
// the table's end.
constexpr PyMethodDef kEnd = {nullptr, nullptr, 0, nullptr};

// These tables are filled by calling the method factories when this file's static objects are
// initialized.
PyMethodDef shared_vector_methods[] = {shared_vector_set_method(), shared_vector_get_method(), kEnd};
PyMethodDef probability_writer_methods[] = {probability_write_method(), kEnd};
PyMethodDef density_writer_methods[] = {density_write_method(), kEnd};
PyMethodDef number_writer_methods[] = {number_write_method(), kEnd};
PyMethodDef boolean_writer_methods[] = {boolean_write_method(), kEnd};
// The categorical writer is the only class here with more than one method: write, plus its
// category-count and value-size accessors.
PyMethodDef categorical_writer_methods[] = {categorical_write_method(), categorical_n_categories_method(),
                                            categorical_value_size_method(), kEnd};
}  // namespace

// Each type_spec pairs a builtins-qualified name and its docstring with the matching table. None
// passes a constructor entry, unlike ReactiveCircuit; instances come from the Vemra factories.
PyType_Spec& SharedVectorClass::type_spec() {
  return class_spec<SharedVectorClass>("builtins.SharedVector", docs::kSharedVector, shared_vector_methods);
}
PyType_Spec& ProbabilityWriterClass::type_spec() {
  return class_spec<ProbabilityWriterClass>("builtins.ProbabilityWriter", docs::kProbabilityWriter,
                                            probability_writer_methods);
}
PyType_Spec& DensityWriterClass::type_spec() {
  return class_spec<DensityWriterClass>("builtins.DensityWriter", docs::kDensityWriter, density_writer_methods);
}
PyType_Spec& NumberWriterClass::type_spec() {
  return class_spec<NumberWriterClass>("builtins.NumberWriter", docs::kNumberWriter, number_writer_methods);
}
PyType_Spec& BooleanWriterClass::type_spec() {
  return class_spec<BooleanWriterClass>("builtins.BooleanWriter", docs::kBooleanWriter, boolean_writer_methods);
}
PyType_Spec& CategoricalWriterClass::type_spec() {
  return class_spec<CategoricalWriterClass>("builtins.CategoricalWriter", docs::kCategoricalWriter,
                                            categorical_writer_methods);
}

}  // namespace vemra::py
