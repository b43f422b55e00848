#pragma once
// Layout and life of the module's objects: the object header, the payload,
// then the borrow counter. One class type per Python class (classes.h) names
// its payload and builds its type object once; instances are made only here.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "python_api/borrow.h"
#include "python_api/call_error.h"

namespace vemra::py {

template <class Payload>
struct Instance {
  PyObject_HEAD
  Payload payload;
  std::atomic<int64_t> borrow;
};

// The type object of class C, built from its type description on first request
// and kept for the rest of the process. Null with a Python error set when it
// cannot be built.
template <class C>
PyTypeObject* type_object() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = reinterpret_cast<PyTypeObject*>(PyType_FromSpecWithBases(&C::type_spec(), nullptr));
  }
  return type;
}

// Deallocation slot: releases the payload (with the interpreter lock held),
// then frees the memory and drops the instance's reference to its heap type.
template <class C>
void dealloc_instance(PyObject* self) {
  auto* inst = reinterpret_cast<Instance<typename C::Payload>*>(self);
  PyTypeObject* type = Py_TYPE(self);
  using Payload = typename C::Payload;
  inst->payload.~Payload();
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

// A new instance of C holding `payload`. On an allocation failure the payload
// is released and PythonError thrown.
template <class C>
PyObject* new_instance(typename C::Payload payload) {
  PyTypeObject* type = type_object<C>();
  if (type == nullptr) throw_python_error();
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc != nullptr ? alloc(type, 0) : PyType_GenericAlloc(type, 0);
  if (self == nullptr) throw_python_error();
  auto* inst = reinterpret_cast<Instance<typename C::Payload>*>(self);
  new (&inst->payload) typename C::Payload(std::move(payload));
  new (&inst->borrow) std::atomic<int64_t>(0);
  return self;
}

// The receiver check: `self` must be an instance of C; otherwise TypeError
// "'<type>' object cannot be cast as '<class>'".
template <class C>
Instance<typename C::Payload>& receiver(PyObject* self) {
  PyTypeObject* type = type_object<C>();
  if (type == nullptr) throw_python_error();
  if (self == nullptr || !PyObject_TypeCheck(self, type)) {
    PyObject* qualname = self != nullptr ? PyType_GetQualName(Py_TYPE(self)) : nullptr;
    if (self != nullptr && qualname == nullptr) throw_python_error();
    PyErr_Format(PyExc_TypeError, "'%U' object cannot be cast as '%s'", qualname, C::name);
    Py_XDECREF(qualname);
    throw_python_error();
  }
  return *reinterpret_cast<Instance<typename C::Payload>*>(self);
}

}  // namespace vemra::py
