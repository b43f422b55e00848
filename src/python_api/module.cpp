// The module entry. The module is built once per process, for the first
// interpreter that imports it; every later import in that interpreter gets
// the same module object back, and any other interpreter is refused.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "python_api/classes.h"
#include "python_api/instance.h"
#include "python_api/internal_error.h"
#include "python_api/py_ref.h"

namespace vemra::py {
namespace {

std::atomic<int64_t> recorded_interpreter{-1};

// m_size 0 (not -1): the interpreter then calls PyInit_vemra again on every
// re-import and in every sub-interpreter, so the checks below always run.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "vemra", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The once-only build. `built` is written once and then only read; the
// mutex is never held while waiting for the interpreter lock.
std::mutex build_mutex;
std::condition_variable build_done;
bool building = false;
std::thread::id builder;
PyObject* built = nullptr;

template <class C>
bool add_class(PyObject* module) {
  PyTypeObject* type = type_object<C>();
  if (type == nullptr) return false;
  PyRef name = PyRef::steal(PyUnicode_FromString(C::name));
  if (!name) return false;
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  }
  if (!PyList_Check(all.get()) || PyList_Append(all.get(), name.get()) < 0) {
    PyErr_Clear();
    raise_internal_error("PyInit_vemra", "could not append __name__ to __all__");
    return false;
  }
  return PyObject_SetAttr(module, name.get(), reinterpret_cast<PyObject*>(type)) == 0;
}

bool module_body(PyObject* module) {
  return add_class<VemraClass>(module) && add_class<ReactiveCircuitClass>(module) &&
         add_class<SharedVectorClass>(module) && add_class<ProbabilityWriterClass>(module) &&
         add_class<DensityWriterClass>(module) && add_class<NumberWriterClass>(module) &&
         add_class<BooleanWriterClass>(module) && add_class<CategoricalWriterClass>(module);
}

PyObject* build_module() {
  PyRef module = PyRef::steal(PyModule_Create2(&module_def, PYTHON_API_VERSION));
  if (!module || !module_body(module.get())) return nullptr;
  return module.release();
}

PyObject* init_module() {
  const int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == -1) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    return nullptr;
  }
  int64_t expected = -1;
  if (!recorded_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "vemra modules do not yet support sub-interpreters: the module is already loaded in "
                    "another interpreter of this process");
    return nullptr;
  }
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(build_mutex);
      if (built != nullptr) return Py_NewRef(built);
      if (!building) {
        building = true;
        builder = std::this_thread::get_id();
        break;
      }
      if (builder == std::this_thread::get_id()) {
        PyErr_SetString(PyExc_ImportError, "vemra is imported again while it is being built");
        return nullptr;
      }
    }
    // Another thread builds: wait for it without the interpreter lock, which
    // that thread may need to finish.
    PyThreadState* saved = PyEval_SaveThread();
    {
      std::unique_lock<std::mutex> hold(build_mutex);
      build_done.wait(hold, [] { return !building; });
    }
    PyEval_RestoreThread(saved);
  }
  PyObject* module = build_module();
  {
    std::lock_guard<std::mutex> hold(build_mutex);
    building = false;
    if (module != nullptr) built = module;  // kept for the rest of the process
  }
  build_done.notify_all();
  return module != nullptr ? Py_NewRef(module) : nullptr;
}

}  // namespace
}  // namespace vemra::py

PyMODINIT_FUNC PyInit_vemra(void) { return vemra::py::init_module(); }
