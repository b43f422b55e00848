#pragma once
// Binding of a call's arguments to a method's parameters, with the
// interpreter-style messages ("Class.method() takes 2 positional arguments but
// 3 were given", ...). Every parameter may be given by position or keyword.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>

#include "python_api/py_ref.h"

namespace vemra::py {

template <size_t N>
struct Signature {
  const char* full_name;  // "Class.method()"
  std::array<const char*, N> params;
  size_t required;  // the first `required` parameters have no default
};

// One slot per parameter, empty where the argument is absent. The slots hold
// strong references, so later conversions never depend on the caller's
// containers staying unchanged.
template <size_t N>
using Bound = std::array<PyRef, N>;

// Fast-call form (vector of positionals, then the keyword values named by kwnames).
// Throws PythonError with the TypeError set.
void bind_fastcall(const char* full_name, const char* const* params, size_t n_params, size_t required,
                   PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyRef* slots);
// Tuple-and-dict form (the constructor).
void bind_tuple_dict(const char* full_name, const char* const* params, size_t n_params, size_t required,
                     PyObject* args, PyObject* kwargs, PyRef* slots);

template <size_t N>
void bind(const Signature<N>& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Bound<N>& slots) {
  bind_fastcall(sig.full_name, sig.params.data(), N, sig.required, args, nargs, kwnames, slots.data());
}

template <size_t N>
void bind(const Signature<N>& sig, PyObject* args, PyObject* kwargs, Bound<N>& slots) {
  bind_tuple_dict(sig.full_name, sig.params.data(), N, sig.required, args, kwargs, slots.data());
}

}  // namespace vemra::py
