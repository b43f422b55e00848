#pragma once
// The type description of one of the module's classes, kept for the life
// of the process.
#include "python_api/instance.h"
#include "python_api/method_entry.h"

namespace vemra::py {

template <class C>
PyType_Spec& class_spec(const char* full_name, const char* doc, PyMethodDef* methods, newfunc new_fn = nullptr) {
  static ClassSpec made(full_name, static_cast<int>(sizeof(Instance<typename C::Payload>)), doc, methods, new_fn,
                        &dealloc_instance<C>);
  return made.type;
}

}  // namespace vemra::py
