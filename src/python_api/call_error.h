#pragma once
// How a method call fails towards Python. Both are thrown inside a method body
// and caught by the one handler of the method entry (method_frame.h):
//  - PythonError: the interpreter's error indicator is set already;
//  - CallError: an exception class and a message, plain data, so it can be
//    made while the interpreter lock is released; it is raised only once the
//    entry has taken the interpreter lock back.
// Neither may be thrown while a runtime, circuit or vector lock is held: an
// exception leaving a lock's scope poisons that lock. Operations return their
// error texts as values; the caller throws once its locks are released.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <utility>

namespace vemra::py {

struct PythonError {};

struct CallError {
  PyObject* type;  // one of the interpreter's exception classes (PyExc_...)
  std::string message;
};

[[noreturn]] inline void throw_python_error() { throw PythonError{}; }
[[noreturn]] inline void throw_call_error(PyObject* type, std::string message) {
  throw CallError{type, std::move(message)};
}

}  // namespace vemra::py
