#pragma once
// The writer objects: moving a writer record into a new Python object, and
// the methods of the five writer classes. Writes keep the interpreter lock
// and take no other lock: building the value and sending never block.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "language/vemra/writer.h"

namespace vemra::py {

// A new object of the writer class of the record's kind, holding the record.
// On an allocation failure the record (and its sender copy) is released and
// PythonError thrown.
PyObject* writer_into_py(Writer writer);

PyMethodDef probability_write_method();
PyMethodDef density_write_method();
PyMethodDef number_write_method();
PyMethodDef boolean_write_method();
PyMethodDef categorical_write_method();
PyMethodDef categorical_n_categories_method();
PyMethodDef categorical_value_size_method();

}  // namespace vemra::py
