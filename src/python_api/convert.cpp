/*
 * Converts Python argument objects into native values for the binding methods: sizes, u32, floats,
 * bools, strings, float64 vectors, nested index lists and gradient dicts. Each converter checks
 * the type and calls the matching C API. On failure it passes the pending exception through
 * throw_named, which throws PythonError and first rewraps an exact TypeError with the argument's
 * name. Sequence arguments share extract_list, which refuses str and iterates. to_array tries a
 * direct float64 copy, then a read of each item as a float, then numpy.asarray.
 */
#include "python_api/convert.h"

#include "circuit/errors.h"
#include "python_api/call_error.h"
#include "python_api/numpy_bridge.h"
#include "python_api/py_ref.h"

namespace vemra::py {
namespace {

// Only sets the pending TypeError and does not throw; if the type name cannot be read, that
// lookup's own error stays pending instead, so callers still throw with an exception set.
void set_cannot_cast(PyObject* obj, const char* target) {
  PyObject* qualname = PyType_GetQualName(Py_TYPE(obj));
  if (qualname == nullptr) return;
  PyErr_Format(PyExc_TypeError, "'%U' object cannot be cast as '%s'", qualname, target);
  Py_DECREF(qualname);
}

// The cast message then passes through throw_named, giving "argument '<name>': '<type>' object
// cannot be cast as '<target>'".
[[noreturn]] void throw_cannot_cast_named(PyObject* obj, const char* target, const char* name) {
  set_cannot_cast(obj, target);
  throw_named(name);
}

// A str is itself a sequence of characters, so without this refusal "ab" would be read as two
// items.
[[noreturn]] void throw_str_as_list(const char* name) {
  PyErr_SetString(PyExc_TypeError, "'str' object cannot be extracted as a list");
  throw_named(name);
}

// A sequence that is not a str, read by iteration; each item through `item`.
template <class T, class F>
std::vector<T> extract_list(PyObject* obj, const char* name, F&& item) {
  // This test must come before the sequence test, because str passes PySequence_Check.
  if (PyUnicode_Check(obj)) throw_str_as_list(name);
  if (!PySequence_Check(obj)) throw_cannot_cast_named(obj, "Sequence", name);
  std::vector<T> out;
  // The size is only a capacity hint: a sequence whose length fails still converts, and that error
  // is cleared so it cannot be mistaken for an iteration error by the check after the loop.
  const Py_ssize_t hint = PySequence_Size(obj);
  if (hint < 0) {
    PyErr_Clear();
  } else {
    out.reserve(static_cast<size_t>(hint));
  }
  PyRef iter = PyRef::steal(PyObject_GetIter(obj));
  if (!iter) throw_named(name);
  while (PyRef element = PyRef::steal(PyIter_Next(iter.get()))) out.push_back(item(element.get()));
  // PyIter_Next returns null both at the end and on error; only a pending exception tells them
  // apart. An exception thrown by `item` leaves the loop directly.
  if (PyErr_Occurred()) throw_named(name);
  return out;
}

// Recognizes numpy's boolean scalar by its __module__ being exactly "numpy" and its name being
// "bool_" or "bool", without importing numpy; any failed lookup is cleared and gives false, so
// to_bool reaches its cast error.
bool type_is_numpy_bool(PyTypeObject* type) {
  PyRef module = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!module || !PyUnicode_Check(module.get())) {
    PyErr_Clear();
    return false;
  }
  if (PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) return false;
  PyRef type_name = PyRef::steal(PyType_GetName(type));
  if (!type_name) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_CompareWithASCIIString(type_name.get(), "bool_") == 0 ||
         PyUnicode_CompareWithASCIIString(type_name.get(), "bool") == 0;
}

}  // namespace

// Unlike the named variant, the message carries no argument prefix.
void throw_cannot_cast(PyObject* obj, const char* target) {
  set_cannot_cast(obj, target);
  throw_python_error();
}

void throw_named(const char* name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw_python_error();
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  // The fetched type is compared by identity, so only an exact TypeError is renamed.
  if (type != PyExc_TypeError) {  // a subclass of TypeError passes unchanged
    PyErr_Restore(type, value, traceback);
    throw_python_error();
  }
  // Normalizing makes the value an exception instance, so str() yields its message and its cause
  // can be read.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef old_type = PyRef::steal(type), old_value = PyRef::steal(value), old_tb = PyRef::steal(traceback);
  // With no value the text is empty, giving "argument 'x': ".
  PyRef text = PyRef::steal(old_value ? PyObject_Str(old_value.get()) : PyUnicode_FromString(""));
  if (!text) throw_python_error();
  PyRef renamed = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
  if (!renamed) throw_python_error();
  // A fresh TypeError is built, so the old traceback is dropped; only the cause is carried over.
  PyRef exc = PyRef::steal(PyObject_CallOneArg(PyExc_TypeError, renamed.get()));
  if (!exc) throw_python_error();
  if (old_value) {
    // PyException_GetCause returns a new reference and PyException_SetCause steals one, so the
    // reference passes straight across.
    if (PyObject* cause = PyException_GetCause(old_value.get())) PyException_SetCause(exc.get(), cause);
  }
  PyErr_SetObject(PyExc_TypeError, exc.get());
  throw_python_error();
}

// Non-int objects go through __index__, so a float is refused with a named TypeError. A negative
// value or one of 2**64 or more raises OverflowError, which throw_named passes unchanged.
uint64_t to_size(PyObject* obj, const char* name) {
  PyRef index;
  if (!PyLong_Check(obj)) {
    index = PyRef::steal(PyNumber_Index(obj));
    if (!index) throw_named(name);
    obj = index.get();
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(obj);
  // -1 cast to unsigned is also a valid result (2**64-1), so only a pending error marks failure.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_named(name);
  return static_cast<uint64_t>(v);
}

uint32_t to_u32(PyObject* obj, const char* name) {
  const uint64_t v = to_size(obj, name);
  // Values up to 2**64-1 pass to_size; 4294967296 is refused here with an OverflowError that has
  // no argument prefix.
  if (v > UINT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    throw_python_error();
  }
  return static_cast<uint32_t>(v);
}

double to_float(PyObject* obj, const char* name) {
  // Fast path for an exact float; anything else, subclasses included, goes through
  // PyFloat_AsDouble and its __float__ conversion.
  if (PyFloat_CheckExact(obj)) return PyFloat_AS_DOUBLE(obj);
  const double v = PyFloat_AsDouble(obj);
  // -1.0 can be a genuine value, so only a pending error marks failure.
  if (v == -1.0 && PyErr_Occurred()) throw_named(name);
  return v;
}

std::optional<double> to_optional_float(PyObject* obj, const char* name) {
  if (obj == Py_None) return std::nullopt;
  return to_float(obj, name);
}

// Only Python bools and numpy's boolean scalar are accepted; the ints 0 and 1 get the cast error.
bool to_bool(PyObject* obj, const char* name) {
  if (PyBool_Check(obj)) return obj == Py_True;
  PyTypeObject* type = Py_TYPE(obj);
  if (type_is_numpy_bool(type)) {
    // The type's own truth slot is called directly; a negative result is a failure.
    auto truth = reinterpret_cast<inquiry>(PyType_GetSlot(type, Py_nb_bool));
    if (truth == nullptr) {
      PyRef type_name = PyRef::steal(PyType_GetName(type));
      if (!type_name) throw_named(name);
      PyErr_Format(PyExc_TypeError, "object of type '%U' does not define a '__bool__' conversion", type_name.get());
      throw_named(name);
    }
    const int r = truth(obj);
    if (r < 0) throw_named(name);
    return r != 0;
  }
  throw_cannot_cast_named(obj, "bool", name);
}

std::string to_str(PyObject* obj, const char* name) {
  if (!PyUnicode_Check(obj)) throw_cannot_cast_named(obj, "str", name);
  Py_ssize_t size = 0;
  // The UTF-8 buffer belongs to the str; the explicit size keeps embedded NULs in the copy, which
  // to_c_str then looks for.
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
  if (utf8 == nullptr) throw_named(name);
  return std::string(utf8, static_cast<size_t>(size));
}

std::string to_c_str(PyObject* obj, const char* name, PyObject* nul_error) {
  std::string text = to_str(obj, name);
  if (text.find('\0') != std::string::npos) {
    PyErr_SetString(nul_error, "embedded null character");
    throw_named(name);
  }
  return text;
}

std::optional<std::string> to_optional_str(PyObject* obj, const char* name) {
  if (obj == Py_None) return std::nullopt;
  return to_str(obj, name);
}

std::optional<uint64_t> to_optional_size(PyObject* obj, const char* name) {
  if (obj == Py_None) return std::nullopt;
  return to_size(obj, name);
}

Vector to_array(PyObject* obj, const char* name) {
  // First stage: an object copy_if_float64_vector accepts is copied directly.
  if (std::optional<Vector> direct = copy_if_float64_vector(obj)) return std::move(*direct);
  if (!PyUnicode_Check(obj) && PySequence_Check(obj)) {
    // Item by item as floats; any failure falls through to numpy.asarray.
    std::vector<double> values;
    bool converted = true;
    PyRef iter = PyRef::steal(PyObject_GetIter(obj));
    if (!iter) converted = false;
    while (converted) {
      PyRef item = PyRef::steal(PyIter_Next(iter.get()));
      if (!item) {
        // A null item ends the loop; it counts as success only when no error is pending.
        converted = !PyErr_Occurred();
        break;
      }
      const double v = PyFloat_AsDouble(item.get());
      // On failure the loop stops at its next test and the pushed value is discarded, e.g. [1,
      // "x"] fails at "x" and falls through to numpy.asarray.
      if (v == -1.0 && PyErr_Occurred()) converted = false;
      values.push_back(v);
    }
    if (converted) return Vector(values.data(), values.size());
    // The error is cleared so numpy.asarray starts with none pending.
    PyErr_Clear();
  }
  // A numpy failure is rethrown through throw_named so a TypeError gains the argument name; the
  // lambda either returns or throws.
  PyRef array = [&] {
    try {
      return numpy_asarray(obj);
    } catch (const PythonError&) {
      throw_named(name);
    }
  }();
  // asarray can still produce an array that copy_if_float64_vector refuses; that reaches the cast
  // error.
  if (std::optional<Vector> converted = copy_if_float64_vector(array.get())) return std::move(*converted);
  // The result is always an ndarray here, so the message names that type twice.
  throw_cannot_cast_named(array.get(), "ndarray", name);
}

// Items are named after the whole argument, not by position.
std::vector<Vector> to_array_list(PyObject* obj, const char* name) {
  return extract_list<Vector>(obj, name, [name](PyObject* item) { return to_array(item, name); });
}

// Reads a list of lists of u32, e.g. [[0, 1], [2]] gives {{0, 1}, {2}}; every error, inner or
// outer, is named "sum_product".
SumOfProducts extract_sum_product(PyObject* obj) {
  static constexpr const char* kName = "sum_product";
  return extract_list<std::vector<uint32_t>>(obj, kName, [](PyObject* product) {
    return extract_list<uint32_t>(product, kName, [](PyObject* leaf) { return to_u32(leaf, kName); });
  });
}

GradientEntries extract_gradients(PyObject* obj) {
  static constexpr const char* kName = "gradients";
  if (!PyDict_Check(obj)) throw_cannot_cast_named(obj, "dict", kName);
  // A value's float conversion may run Python code that changes the dict, so
  // the keys are read from a snapshot that holds its own references, each
  // value is looked up and held before it is converted, and the dict is
  // checked against the snapshot after every entry and at the end.
  PyRef keys = PyRef::steal(PyDict_Keys(obj));
  if (!keys) throw_python_error();
  // PyDict_Keys returns a new list, so the macro size is exact for the snapshot.
  const Py_ssize_t size = PyList_GET_SIZE(keys.get());
  GradientEntries out;
  out.reserve(static_cast<size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* key = PyList_GET_ITEM(keys.get(), i);
    // The borrowed value gets its own reference, so it survives if a conversion removes it from
    // the dict.
    PyRef value = PyRef::borrow(PyDict_GetItemWithError(obj, key));
    if (!value) {
      if (PyErr_Occurred()) throw_python_error();
      throw InternalError("dictionary keys changed during iteration");
    }
    std::string name = to_str(key, kName);
    const double v = to_float(value.get(), kName);
    // Catches added or removed keys; a swap that keeps the size is caught by the loop below.
    if (PyDict_Size(obj) != size) throw InternalError("dictionary changed size during iteration");
    out.emplace_back(std::move(name), v);
  }
  // Every snapshot key must still be present once all values are read.
  for (Py_ssize_t i = 0; i < size; ++i) {
    const int present = PyDict_Contains(obj, PyList_GET_ITEM(keys.get(), i));
    if (present < 0) throw_python_error();
    if (present == 0) throw InternalError("dictionary keys changed during iteration");
  }
  return out;
}

// None means absent; otherwise every item must be a str.
std::optional<std::vector<std::string>> to_optional_str_list(PyObject* obj, const char* name) {
  if (obj == Py_None) return std::nullopt;
  return extract_list<std::string>(obj, name, [name](PyObject* item) { return to_str(item, name); });
}

// The argument is always named "timestamp".
double extract_timestamp(PyObject* obj) { return to_float(obj, "timestamp"); }

}  // namespace vemra::py
