#pragma once
// Methods of Vemra that connect Python to a model's channels: single-leaf
// listeners (read), the writer factories, and the timed writers.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

PyMethodDef read_method();
PyMethodDef make_writer_method();
PyMethodDef make_writer_for_method();
PyMethodDef make_categorical_writer_method();
PyMethodDef make_timed_writer_method();
PyMethodDef stop_timed_writers_method();

}  // namespace vemra::py
