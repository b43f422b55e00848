#pragma once
// Conversion of native results into new Python objects (copies: nothing
// returned shares memory with the runtime). Interpreter lock held, no other
// lock. A failure throws PythonError.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "circuit/vector.h"
#include "python_api/call_error.h"
#include "python_api/numpy_bridge.h"
#include "python_api/py_ref.h"

namespace vemra::py {

PyRef new_str(const std::string& text);
PyRef new_float(double v);
PyRef new_dict();
// dict[key] = value; the value reference is consumed either way.
void dict_set(PyObject* dict, const std::string& key, PyRef value);

// {name: float64 array} from a map of names to Vectors.
template <class Map>
PyRef dict_of_arrays(const Map& values) {
  PyRef dict = new_dict();
  for (const auto& [name, value] : values) dict_set(dict.get(), name, new_float64_array(value));
  return dict;
}

// {name: float} from a map of names to doubles.
template <class Map>
PyRef dict_of_floats(const Map& values) {
  PyRef dict = new_dict();
  for (const auto& [name, value] : values) dict_set(dict.get(), name, new_float(value));
  return dict;
}

// {target: {"probability": float, "gradients": {leaf: float}}} from a map of
// target names to records with `probability` and `gradients`.
template <class Map>
PyRef gradient_result_to_dict(const Map& result) {
  PyRef outer = new_dict();
  for (const auto& [target, entry] : result) {
    PyRef inner = new_dict();
    dict_set(inner.get(), "probability", new_float(entry.probability));
    dict_set(inner.get(), "gradients", dict_of_floats(entry.gradients));
    dict_set(outer.get(), target, std::move(inner));
  }
  return outer;
}

}  // namespace vemra::py
