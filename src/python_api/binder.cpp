/*
 * Fills one strong-reference slot per parameter from a call, positionals first and then keywords.
 * When the count, a name or a required argument is wrong, it raises a TypeError worded like the
 * interpreter's own. Both entry points share the keyword matcher and the final required check.
 * Every failure sets the Python error indicator and throws PythonError.
 */
#include "python_api/binder.h"

#include <string>

#include "python_api/call_error.h"

namespace vemra::py {
namespace {

[[noreturn]] void too_many_positionals(const char* full_name, size_t n_params, size_t required, Py_ssize_t given) {
  const char* verb = given == 1 ? "was" : "were";
  // When every parameter is required the count is exact, e.g. "takes 2 positional arguments but 3
  // were given". Otherwise it is a range: with 1 required of 3 and 4 given, "takes from 1 to 3
  // positional arguments but 4 were given".
  if (required == n_params) {
    PyErr_Format(PyExc_TypeError, "%s takes %zu positional arguments but %zd %s given", full_name, n_params,
                 given, verb);
  } else {
    PyErr_Format(PyExc_TypeError, "%s takes from %zu to %zu positional arguments but %zd %s given", full_name,
                 required, n_params, given, verb);
  }
  throw_python_error();
}

// Fills the parameter named by `key` (a str) with `value`.
void bind_keyword(const char* full_name, const char* const* params, size_t n_params, PyObject* key,
                  PyObject* value, PyRef* slots) {
  for (size_t i = 0; i < n_params; ++i) {
    // A key that is not a str matches no parameter, so it ends in the unexpected-keyword error
    // below.
    if (!PyUnicode_Check(key) || PyUnicode_CompareWithASCIIString(key, params[i]) != 0) continue;
    // Slots come in empty, so a filled slot means the name was already bound, either by position
    // or by an earlier keyword.
    if (slots[i]) {
      PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", full_name, params[i]);
      throw_python_error();
    }
    slots[i] = PyRef::borrow(value);
    return;
  }
  PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'", full_name, key);
  throw_python_error();
}

void check_required(const char* full_name, const char* const* params, size_t required, const PyRef* slots) {
  size_t missing = 0;
  // Only the first `required` slots are checked. The missing count is taken before listing so that
  // the joiner can depend on it.
  for (size_t i = 0; i < required; ++i) missing += slots[i] ? 0 : 1;
  if (missing == 0) return;
  std::string names;
  size_t listed = 0;
  for (size_t i = 0; i < required; ++i) {
    if (slots[i]) continue;
    if (listed > 0) {
      // Joins as the interpreter does: 'a' alone, 'a' and 'b' for two, or 'a', 'b', and 'c' for
      // three or more.
      if (missing == 2) {
        names += " and ";
      } else {
        names += listed + 1 == missing ? ", and " : ", ";
      }
    }
    names += '\'';
    names += params[i];
    names += '\'';
    ++listed;
  }
  PyErr_Format(PyExc_TypeError, "%s missing %zu required positional %s: %s", full_name, missing,
               missing == 1 ? "argument" : "arguments", names.c_str());
  throw_python_error();
}

}  // namespace

void bind_fastcall(const char* full_name, const char* const* params, size_t n_params, size_t required,
                   PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyRef* slots) {
  if (static_cast<size_t>(nargs) > n_params) too_many_positionals(full_name, n_params, required, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = PyRef::borrow(args[i]);
  if (kwnames != nullptr) {
    const Py_ssize_t n_kw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < n_kw; ++k) {
      // In the fast-call form the keyword values follow the positionals in the same array, at
      // index nargs + k.
      bind_keyword(full_name, params, n_params, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], slots);
    }
  }
  check_required(full_name, params, required, slots);
}

void bind_tuple_dict(const char* full_name, const char* const* params, size_t n_params, size_t required,
                     PyObject* args, PyObject* kwargs, PyRef* slots) {
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  if (static_cast<size_t>(nargs) > n_params) too_many_positionals(full_name, n_params, required, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = PyRef::borrow(PyTuple_GET_ITEM(args, i));
  if (kwargs != nullptr) {
    // Strong references to every entry first: nothing below runs Python code,
    // but the dict is the caller's and must not be read through stale pointers.
    PyRef items = PyRef::steal(PyDict_Items(kwargs));
    if (!items) throw_python_error();
    const Py_ssize_t n_kw = PyList_GET_SIZE(items.get());
    for (Py_ssize_t k = 0; k < n_kw; ++k) {
      PyObject* pair = PyList_GET_ITEM(items.get(), k);
      bind_keyword(full_name, params, n_params, PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1), slots);
    }
  }
  check_required(full_name, params, required, slots);
}

}  // namespace vemra::py
