#pragma once
// The Python side of an internal failure: the exception class InternalError,
// derived directly from BaseException (so `except Exception` does not swallow
// it), made once per process on first use and kept until the process ends.
// It is deliberately not an attribute of the module.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <source_location>
#include <string>

namespace vemra::py {

// The class, made on first use; null with a Python error set when it cannot be made.
PyObject* internal_error_class();

// Writes the failure to the process's standard error (thread name, the method
// it ended, the source location where it was found when known, the message)
// and sets InternalError(message). Interpreter lock held.
void raise_internal_error(const char* where, const std::string& message,
                          const std::source_location* found_at = nullptr);

}  // namespace vemra::py
