// The class Vemra: a compiled model behind its runtime lock.
//
// Its methods arrive with the compiler; every one of them takes a new
// reference to the runtime, releases the interpreter lock, locks the runtime
// cell and dispatches on the model's semiring.
#include "python_api/class_docs.h"
#include "python_api/class_spec.h"
#include "python_api/classes.h"

namespace vemra::py {

PyType_Spec& VemraClass::spec() {
  static PyMethodDef methods[] = {
      {nullptr, nullptr, 0, nullptr},
  };
  return class_spec<VemraClass>("builtins.Vemra", docs::kVemra, methods);
}

}  // namespace vemra::py
