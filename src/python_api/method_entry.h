#pragma once
// Entry points of the methods, as the interpreter calls them. Each one opens
// a Frame, binds the arguments by the method's Signature and runs the body
// inside guarded() (method_frame.h), the one place failures are translated.
//
// A body is `PyObject* body(Frame&, PyObject* self, Bound<N>& args)` (static
// methods get a null self) returning a new reference or throwing.
//
// The bound arguments live outside guarded(): a body may fail while the
// interpreter lock is released, and their references must only be dropped
// once guarded() has taken it back.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <utility>

#include <cxxabi.h>

#include "python_api/binder.h"
#include "python_api/method_frame.h"

namespace vemra::py {

namespace detail {
// Runs the call. When the thread is ended by forced unwinding while taking
// the interpreter lock back (interpreter shutdown), the argument references
// are abandoned: dropping them would touch objects without the lock.
template <size_t N, class F>
PyObject* run_bound(Frame& frame, Bound<N>& bound, F&& call) {
  try {
    return guarded(frame, std::forward<F>(call));
  } catch (abi::__forced_unwind&) {
    for (PyRef& slot : bound) static_cast<void>(slot.release());
    throw;
  }
}
}  // namespace detail

// METH_FASTCALL | METH_KEYWORDS (instance or static).
template <auto& Sig, auto Body>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Frame frame(Sig.full_name);
  Bound<Sig.params.size()> bound;
  return detail::run_bound(frame, bound, [&]() -> PyObject* {
    bind(Sig, args, nargs, kwnames, bound);
    return Body(frame, self, bound);
  });
}

// METH_NOARGS: the interpreter refuses arguments before we are called.
template <auto& Sig, auto Body>
PyObject* noargs_entry(PyObject* self, PyObject* /*unused*/) {
  Frame frame(Sig.full_name);
  return guarded(frame, [&]() -> PyObject* { return Body(frame, self); });
}

// The new slot (tuple-and-dict arguments).
template <auto& Sig, auto Body>
PyObject* new_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  Frame frame(Sig.full_name);
  Bound<Sig.params.size()> bound;
  return detail::run_bound(frame, bound, [&]() -> PyObject* {
    bind(Sig, args, kwargs, bound);
    return Body(frame, type, bound);
  });
}

template <auto& Sig, auto Body>
PyMethodDef fastcall_method(const char* name, const char* doc, int extra_flags = 0) {
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall_entry<Sig, Body>)),
          METH_FASTCALL | METH_KEYWORDS | extra_flags, doc};
}

template <auto& Sig, auto Body>
PyMethodDef noargs_method(const char* name, const char* doc) {
  return {name, &noargs_entry<Sig, Body>, METH_NOARGS, doc};
}

// The type description of a class: docstring, method table, the new slot
// when the class can be called, base object, deallocation; no base-type flag,
// no cycle collection; classes without a new slot forbid instantiation.
struct ClassSpec {
  std::array<PyType_Slot, 6> slots;
  PyType_Spec type;

  ClassSpec(const char* full_name, int basicsize, const char* doc, PyMethodDef* methods, newfunc new_fn,
            destructor dealloc) {
    size_t i = 0;
    slots[i++] = {Py_tp_doc, const_cast<char*>(doc)};
    slots[i++] = {Py_tp_methods, methods};
    if (new_fn != nullptr) slots[i++] = {Py_tp_new, reinterpret_cast<void*>(new_fn)};
    slots[i++] = {Py_tp_base, &PyBaseObject_Type};
    slots[i++] = {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)};
    slots[i++] = {0, nullptr};
    const unsigned flags = Py_TPFLAGS_DEFAULT | (new_fn == nullptr ? Py_TPFLAGS_DISALLOW_INSTANTIATION : 0);
    type = {full_name, basicsize, 0, flags, slots.data()};
  }
};

}  // namespace vemra::py
