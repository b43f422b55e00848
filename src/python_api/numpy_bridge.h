#pragma once
// The module's only contact with NumPy's C interface, loaded on first use from
// NumPy's array-API capsule. Interpreter lock held throughout.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>

#include "circuit/vector.h"
#include "python_api/py_ref.h"

namespace vemra::py {

// Loads the C interface once. NumPy that is not there, or a capsule that is
// missing or wrong, is the internal failure "Failed to access NumPy array API
// capsule: ..."; any other exception raised while NumPy imports (Ctrl-C
// among them) is thrown as PythonError, unchanged.
void load_numpy();

// A copy of `obj` when it is a one-dimensional NumPy array (or subclass)
// whose element type is equivalent to float64; nothing otherwise.
std::optional<Vector> copy_if_float64_vector(PyObject* obj);

// numpy.asarray(obj); throws PythonError with the call's exception.
PyRef numpy_asarray(PyObject* obj);

// A new one-dimensional float64 array owning a copy of `values`.
PyRef new_float64_array(const Vector& values);

}  // namespace vemra::py
