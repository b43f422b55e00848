#pragma once
// Moving leaves between the levels of a circuit (methods of ReactiveCircuit):
// one leaf one level up or down, or every leaf by its update frequency.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

PyMethodDef adapt_method();
PyMethodDef lift_leaf_method();
PyMethodDef drop_leaf_method();

}  // namespace vemra::py
