#pragma once
// Read-only views of a compiled model (methods of Vemra): the leaves' names,
// values as probabilities and update frequencies, and the parameter groups.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

PyMethodDef get_names_method();
PyMethodDef get_frequencies_method();
PyMethodDef get_values_method();
PyMethodDef get_parameter_groups_method();

}  // namespace vemra::py
