#pragma once
// Owned reference to a Python object: the one place that pairs every new
// reference with its release. Only touched while the interpreter lock is held.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace vemra::py {

class PyRef {
 public:
  PyRef() noexcept = default;
  // Takes over a new reference (may be null).
  static PyRef steal(PyObject* o) noexcept { return PyRef(o); }
  // Adds a reference to a borrowed object.
  static PyRef borrow(PyObject* o) noexcept {
    Py_XINCREF(o);
    return PyRef(o);
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : o_(std::exchange(other.o_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    PyRef moved(std::move(other));
    std::swap(o_, moved.o_);
    return *this;
  }
  ~PyRef() { Py_XDECREF(o_); }

  PyObject* get() const noexcept { return o_; }
  explicit operator bool() const noexcept { return o_ != nullptr; }
  // Hands the reference to the caller (for returning it to the interpreter).
  PyObject* release() noexcept { return std::exchange(o_, nullptr); }

 private:
  explicit PyRef(PyObject* o) noexcept : o_(o) {}
  PyObject* o_ = nullptr;
};

}  // namespace vemra::py
