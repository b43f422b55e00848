/*
 * Connects to NumPy's C array API on first use and copies vectors across the boundary. load_numpy
 * finds the API table capsule and checks the ABI version. The array functions call it first:
 * copy_if_float64_vector copies a 1-D float64 array into a Vector, and new_float64_array copies a
 * Vector into a new array. numpy_asarray calls numpy.asarray through a cached function.
 */
#include "python_api/numpy_bridge.h"

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL vemra_numpy_array_api
#include <numpy/arrayobject.h>

#include <cstring>
#include <string>

#include "circuit/errors.h"
#include "python_api/call_error.h"

namespace vemra::py {

namespace {

// After a failed import or attribute lookup: a module or capsule that is not
// there (`absent`, cleared) lets the next place be tried; anything else (an
// interruption while NumPy imports, NumPy's own failure) is the caller's
// failure as it was raised.
void clear_if_absent(PyObject* absent) {
  if (!PyErr_ExceptionMatches(absent)) throw_python_error();
  PyErr_Clear();
}

}  // namespace

void load_numpy() {
  // A non-null table means an earlier call succeeded; a failed version check resets it, so the
  // next call tries again.
  if (PyArray_API != nullptr) return;
  // NumPy 1.x keeps the capsule in numpy.core.multiarray, 2.x in numpy._core.multiarray.
  PyObject* capsule = nullptr;
  // When a module is missing (ImportError) or lacks the attribute (AttributeError), the next
  // module is tried; any other error is thrown as it was raised.
  for (const char* module_name : {"numpy.core.multiarray", "numpy._core.multiarray"}) {
    PyObject* module = PyImport_ImportModule(module_name);
    if (module == nullptr) {
      clear_if_absent(PyExc_ImportError);
      continue;
    }
    capsule = PyObject_GetAttrString(module, "_ARRAY_API");
    Py_DECREF(module);
    if (capsule != nullptr) break;
    clear_if_absent(PyExc_AttributeError);
  }
  std::string reason;
  void* table = nullptr;
  if (capsule == nullptr) {
    reason = "the capsule could not be imported";
  } else if (!PyCapsule_CheckExact(capsule)) {
    reason = "_ARRAY_API is not a capsule";
  } else {
    table = PyCapsule_GetPointer(capsule, nullptr);
    if (table == nullptr) reason = "the capsule holds no table";
  }
  Py_XDECREF(capsule);
  if (table == nullptr) {
    // Any Python error left by the capsule lookups is dropped, so the caller sees only
    // InternalError with the reason.
    PyErr_Clear();
    throw InternalError("Failed to access NumPy array API capsule: " + reason);
  }
  PyArray_API = static_cast<void**>(table);
  // Built against this ABI; another one would misread every array.
  if (PyArray_GetNDArrayCVersion() != NPY_VERSION) {
    PyArray_API = nullptr;
    throw InternalError("Failed to access NumPy array API capsule: NumPy's C ABI version differs from the one built against");
  }
}

std::optional<Vector> copy_if_float64_vector(PyObject* obj) {
  load_numpy();
  // Returns nullopt for a non-array, a non-1-D array or a dtype not equivalent to float64 (for
  // example int64 or a 2-D array), so the caller can decide what to do.
  if (!PyArray_Check(obj)) return std::nullopt;
  auto* arr = reinterpret_cast<PyArrayObject*>(obj);
  if (PyArray_NDIM(arr) != 1) return std::nullopt;
  PyArray_Descr* float64 = PyArray_DescrFromType(NPY_DOUBLE);
  const bool equivalent = PyArray_EquivTypes(PyArray_DESCR(arr), float64) != 0;
  Py_DECREF(float64);
  if (!equivalent) return std::nullopt;
  const npy_intp n = PyArray_DIM(arr, 0);
  // The stride is in bytes and may differ from 8 or be negative: for a[::2] of ten doubles, n is 5
  // and element i is read at byte offset 16*i.
  const npy_intp stride = PyArray_STRIDE(arr, 0);
  const char* src = static_cast<const char*>(PyArray_DATA(arr));
  Vector out = Vector::uninitialized(static_cast<size_t>(n));
  double* dst = out.mutable_data();
  if (stride == static_cast<npy_intp>(sizeof(double))) {
    // The n > 0 guard keeps an empty array from passing its data pointer to memcpy.
    if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(double));
  } else {
    // Copying each element with memcpy also works when the data is not aligned for double.
    for (npy_intp i = 0; i < n; ++i) std::memcpy(dst + i, src + i * stride, sizeof(double));
  }
  return out;
}

PyRef numpy_asarray(PyObject* obj) {
  static PyObject* asarray = nullptr;
  if (asarray == nullptr) {
    PyObject* numpy = PyImport_ImportModule("numpy");
    if (numpy == nullptr) throw_python_error();
    PyObject* fn = PyObject_GetAttrString(numpy, "asarray");
    Py_DECREF(numpy);
    if (fn == nullptr) throw_python_error();
    // Importing NumPy may run Python code and let another thread store the function first; the
    // first one stored is kept and the extra reference is dropped.
    if (asarray == nullptr) {
      asarray = fn;  // kept for the rest of the process
    } else {
      Py_DECREF(fn);
    }
  }
  PyRef result = PyRef::steal(PyObject_CallOneArg(asarray, obj));
  if (!result) throw_python_error();
  return result;
}

PyRef new_float64_array(const Vector& values) {
  load_numpy();
  npy_intp n = static_cast<npy_intp>(values.size());
  // PyArray_SimpleNew returns an uninitialized C-contiguous array of n doubles, filled below with
  // one memcpy.
  PyRef array = PyRef::steal(PyArray_SimpleNew(1, &n, NPY_DOUBLE));
  if (!array) throw_python_error();
  if (n > 0) {
    std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())), values.data(),
                values.size() * sizeof(double));
  }
  return array;
}

}  // namespace vemra::py
