#pragma once
// Conversion of arguments from Python objects into native values. Every
// conversion runs with the interpreter lock held and no other lock; a failure
// throws PythonError with the exception set. An exact TypeError is renamed
// "argument '<name>': <text>" (named()); other kinds pass unchanged.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "circuit/vector.h"

namespace vemra::py {

using SumOfProducts = std::vector<std::vector<uint32_t>>;
using GradientEntries = std::vector<std::pair<std::string, double>>;

// Raises TypeError "'<type of obj>' object cannot be cast as '<target>'".
[[noreturn]] void throw_cannot_cast(PyObject* obj, const char* target);

// Replaces a pending exact TypeError by "argument '<name>': <text>" (cause kept)
// and throws PythonError; other pending exceptions are thrown unchanged.
[[noreturn]] void throw_named(const char* name);

uint64_t to_size(PyObject* obj, const char* name);
uint32_t to_u32(PyObject* obj, const char* name);
double to_float(PyObject* obj, const char* name);
std::optional<double> to_optional_float(PyObject* obj, const char* name);
bool to_bool(PyObject* obj, const char* name);
std::string to_str(PyObject* obj, const char* name);
// A str that is handed on as a C string (a file path, a program text): a NUL
// inside would cut it short, so it is refused with `nul_error` (an exception
// class) and the message "embedded null character".
std::string to_c_str(PyObject* obj, const char* name, PyObject* nul_error);
// `semiring`: None is absent.
std::optional<std::string> to_optional_str(PyObject* obj, const char* name);
// `max_models`: None is absent.
std::optional<uint64_t> to_optional_size(PyObject* obj, const char* name);
// A one-dimensional float64 array (or a sequence of floats, or what
// numpy.asarray makes one of), copied.
Vector to_array(PyObject* obj, const char* name);
// A sequence (not a str) whose every item is an array argument, each copied.
std::vector<Vector> to_array_list(PyObject* obj, const char* name);
SumOfProducts extract_sum_product(PyObject* obj);
// The dict's entries in its order; the dict changing while its values are
// converted is an internal failure.
GradientEntries extract_gradients(PyObject* obj);
std::optional<std::vector<std::string>> to_optional_str_list(PyObject* obj, const char* name);
double extract_timestamp(PyObject* obj);

}  // namespace vemra::py
