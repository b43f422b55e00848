/*
 * Each public function passes its converter to list_of. list_of builds a list of the right length
 * and fills it in native order; a converter failure throws PythonError.
 */
#include "python_api/list_results.h"

#include "python_api/call_error.h"
#include "python_api/numpy_bridge.h"
#include "python_api/results.h"

namespace vemra::py {
namespace {

template <class T, class Make>
PyRef list_of(const std::vector<T>& items, Make make) {
  // If make() throws partway, the list is released through PyRef, with its later slots still null.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) throw_python_error();
  for (size_t i = 0; i < items.size(); ++i) {
    PyRef item = make(items[i]);
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());  // steals the reference
  }
  return list;
}

}  // namespace

PyRef str_list(const std::vector<std::string>& texts) { return list_of(texts, new_str); }

PyRef array_list(const std::vector<Vector>& values) { return list_of(values, new_float64_array); }

}  // namespace vemra::py
