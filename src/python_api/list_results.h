#pragma once
// Python lists built from native lists (copies), interpreter lock held and no
// other lock. A failure throws PythonError.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <vector>

#include "circuit/vector.h"
#include "python_api/py_ref.h"

namespace vemra::py {

// [str, ...] in the native order.
PyRef str_list(const std::vector<std::string>& texts);
// [float64 array, ...] in the native order, each a fresh copy.
PyRef array_list(const std::vector<Vector>& values);

}  // namespace vemra::py
