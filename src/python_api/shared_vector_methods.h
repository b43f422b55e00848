#pragma once
// SharedVector.set / SharedVector.get: the vector a timed writer sends,
// replaced or read whole under its vector lock.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

PyMethodDef shared_vector_set_method();
PyMethodDef shared_vector_get_method();

}  // namespace vemra::py
