/*
 * Creates the InternalError class once and reports internal failures. raise_internal_error writes
 * the thread name, the failing method, the source location when given, and the message to standard
 * error. It then sets InternalError with the message. If the class or the message text cannot be
 * made, the interpreter's own error stays set instead.
 */
#include "python_api/internal_error.h"

#include <pthread.h>

#include <cstdio>

namespace vemra::py {

PyObject* internal_error_class() {
  static PyObject* cls = nullptr;
  if (cls != nullptr) return cls;
  PyObject* made = PyErr_NewExceptionWithDoc(
      "vemra.InternalError",
      "A broken internal invariant of the vemra runtime. Derived from BaseException, like "
      "SystemExit, so that handlers for Exception do not catch it.",
      PyExc_BaseException, nullptr);
  // Making the class may run Python code and let another thread in first:
  // keep whichever class was stored first.
  if (made != nullptr && cls == nullptr) {
    cls = made;
  } else {
    Py_XDECREF(made);
  }
  return cls;
}

void raise_internal_error(const char* where, const std::string& message, const std::source_location* found_at) {
  char thread_name[64] = "<unnamed>";
  pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
  if (found_at != nullptr) {
    // The precision is the message size, so exactly message.size() bytes are printed; no
    // terminating NUL is needed.
    std::fprintf(stderr, "vemra: internal failure in thread '%s' at %s (%s:%u): %.*s\n", thread_name, where,
                 found_at->file_name(), static_cast<unsigned>(found_at->line()), static_cast<int>(message.size()),
                 message.data());
  } else {
    std::fprintf(stderr, "vemra: internal failure in thread '%s' at %s: %.*s\n", thread_name, where,
                 static_cast<int>(message.size()), message.data());
  }
  std::fflush(stderr);
  PyObject* cls = internal_error_class();
  if (cls == nullptr) return;  // the interpreter's own error is set
  // "replace" turns invalid UTF-8 in the message into replacement characters, so the exception is
  // still raised instead of a decoding error.
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) return;
  PyErr_SetObject(cls, text);
  Py_DECREF(text);
}

}  // namespace vemra::py
