#pragma once
// Gradients of a ProbGradient model by declared source, and one
// gradient-descent step on the rule probabilities (methods of Vemra).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

PyMethodDef source_gradients_for_method();
PyMethodDef source_gradients_method();
PyMethodDef fit_parameters_method();

}  // namespace vemra::py
