// The shared vector and the five writer classes. Their instances come from
// the factories of Vemra; methods are added here as they are built.
#include "python_api/class_docs.h"
#include "python_api/class_spec.h"
#include "python_api/classes.h"

namespace vemra::py {
namespace {
PyMethodDef no_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};
}  // namespace

PyType_Spec& SharedVectorClass::spec() {
  return class_spec<SharedVectorClass>("builtins.SharedVector", docs::kSharedVector, no_methods);
}
PyType_Spec& ProbabilityWriterClass::spec() {
  return class_spec<ProbabilityWriterClass>("builtins.ProbabilityWriter", docs::kProbabilityWriter, no_methods);
}
PyType_Spec& DensityWriterClass::spec() {
  return class_spec<DensityWriterClass>("builtins.DensityWriter", docs::kDensityWriter, no_methods);
}
PyType_Spec& NumberWriterClass::spec() {
  return class_spec<NumberWriterClass>("builtins.NumberWriter", docs::kNumberWriter, no_methods);
}
PyType_Spec& BooleanWriterClass::spec() {
  return class_spec<BooleanWriterClass>("builtins.BooleanWriter", docs::kBooleanWriter, no_methods);
}
PyType_Spec& CategoricalWriterClass::spec() {
  return class_spec<CategoricalWriterClass>("builtins.CategoricalWriter", docs::kCategoricalWriter, no_methods);
}

}  // namespace vemra::py
