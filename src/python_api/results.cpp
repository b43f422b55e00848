/*
 * Builds new Python str, float and dict objects. Each turns a null result from the C interface
 * into a thrown PythonError.
 */
#include "python_api/results.h"

namespace vemra::py {

PyRef new_str(const std::string& text) {
  // With surrogateescape, bytes that are not valid UTF-8 decode to lone surrogates instead of
  // failing.
  PyRef s = PyRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape"));
  if (!s) throw_python_error();
  return s;
}

PyRef new_float(double v) {
  PyRef f = PyRef::steal(PyFloat_FromDouble(v));
  if (!f) throw_python_error();
  return f;
}

PyRef new_dict() {
  PyRef d = PyRef::steal(PyDict_New());
  if (!d) throw_python_error();
  return d;
}

void dict_set(PyObject* dict, const std::string& key, PyRef value) {
  PyRef k = new_str(key);
  if (PyDict_SetItem(dict, k.get(), value.get()) < 0) throw_python_error();
}

}  // namespace vemra::py
